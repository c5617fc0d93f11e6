// A display frame in the single layout over the fake engine, with its one
// player (display 1000), for tests of the player window and what hangs on
// it.
#pragma once

#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"
#include "tests/playback/EventRecorder.h"
#include "tests/playback/FakeDisplayEngine.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

class SingleDisplayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        frame = std::make_unique<CDisplayFrame>(&engine, &main);
        frame->resize(640, 480);
        frame->SetLayout(LayoutSingle, 1000);
        frame->CreatePlayers();
        player = frame->FindPlayer(1000);
        ASSERT_NE(player, nullptr);
    }
    void TearDown() override
    {
        frame.reset();
        QCoreApplication::sendPostedEvents();
    }

    FakeDisplayEngine engine;
    EventRecorder main;
    std::unique_ptr<CDisplayFrame> frame;
    CPlayerWnd* player = nullptr;
};
