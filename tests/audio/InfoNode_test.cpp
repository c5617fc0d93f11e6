// The introspection tree: key sanitising, replacement, clearing owned and
// borrowed children, refresh through the owner, the manager's info node.
#include "audio/AudioInfoExport.h"
#include "audio/InfoNode.h"

#include <gtest/gtest.h>

// Builds small InfoNode trees and reads back their attributes, names and parent links. Plain nodes
// cover key storage and child ownership, while InfoCallbackNode covers content that a callback
// writes anew on each Refresh. The last test feeds ExportAudioInfo through such a callback.
TEST(InfoNode, KeysAreSanitised)
{
    struct Row
    {
        const char* name;
        const char* key;
        const char* stored;
    };
    // Each refused character becomes one underscore, so the length stays the same: the dot and the
    // percent sign turn "1.5%" into "1_5_".
    const Row rows[] = {
        {"plain", "rcv_1_sender_ip", "rcv_1_sender_ip"},
        {"blank", "a b", "a_b"},
        {"slash", "dev/1", "dev_1"},
        {"dash kept", "x-y", "x-y"},
        {"dot and percent", "1.5%", "1_5_"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        InfoNode node("n");
        node.SetString(r.key, "v");
        ASSERT_EQ(node.GetAttributes().size(), 1u);
        EXPECT_EQ(node.GetAttributes().begin()->first, r.stored);
    }
}

TEST(InfoNode, SettingAKeyTwiceKeepsTheSecondValue)
{
    InfoNode node("n");
    node.SetString("k", "first");
    node.SetInt("k", -7);
    EXPECT_EQ(node.GetAttributes().size(), 1u);
    EXPECT_EQ(node.AttributeText("k"), "-7");
    // The largest 32-bit unsigned value; passed through a signed int it would read -1.
    node.SetUnsigned("u", 4294967295u);
    EXPECT_EQ(node.AttributeText("u"), "4294967295");
    EXPECT_TRUE(node.RemoveAttribute("k"));
    EXPECT_FALSE(node.RemoveAttribute("k"));
}

TEST(InfoNode, ClearDeletesOwnedChildrenAndDetachesOthers)
{
    InfoNode root("audio");
    InfoNode borrowed("audio_receiver");
    root.AddChildNamed("audio_in", &borrowed);
    // The true flag hands the node to the tree, so it must come from new. The borrowed node lives
    // on the stack, and Clear may only reset its parent.
    root.AddChild(new InfoNode("owned", true));
    EXPECT_EQ(borrowed.Name(), "audio_in");
    EXPECT_EQ(borrowed.Parent(), &root);
    EXPECT_EQ(root.GetChildren().size(), 2u);
    root.Clear();
    EXPECT_TRUE(root.GetChildren().empty());
    EXPECT_EQ(borrowed.Parent(), nullptr);
    // A child that goes first takes itself out of its parent.
    {
        // The inner scope ends the child's life before the root's; without the unlinking in its
        // destructor, root would keep a dangling pointer.
        InfoNode child("temp");
        root.AddChild(&child);
        EXPECT_EQ(root.Child("temp"), &child);
    }
    EXPECT_EQ(root.Child("temp"), nullptr);
}

TEST(InfoNode, RefreshRefillsFromTheOwner)
{
    int calls = 0;
    InfoCallbackNode node("info", [&](InfoNode& n) { n.SetInt("call", ++calls); });
    // Set outside the callback, so it shows that Refresh empties the node before refilling it.
    // AttributeText returns an empty string for the missing key.
    node.SetString("stale", "x");
    EXPECT_TRUE(node.Refresh());
    EXPECT_EQ(node.AttributeText("stale"), "");
    EXPECT_EQ(node.AttributeText("call"), "1");
    node.Refresh();
    EXPECT_EQ(node.AttributeText("call"), "2");
}

TEST(InfoNode, InfoOfTwoDevicesGivesFourAttributes)
{
    InfoCallbackNode info(
        "info",
        [](InfoNode& n) {
            ExportAudioInfo(n, 32000, false, {{"Speakers", true, false}, {"Headset", true, true}});
        });
    info.Refresh();
    // Two fixed attributes plus one per device, numbered from 0 in list order.
    EXPECT_EQ(info.GetAttributes().size(), 4u);
    EXPECT_EQ(info.AttributeText("deafult_sampling_rate"), "32000 Hz");
    EXPECT_EQ(info.AttributeText("synchronization_audio_video"), "OFF");
    EXPECT_EQ(info.AttributeText("audio_device_0"), "Speakers [OUT,-]");
    EXPECT_EQ(info.AttributeText("audio_device_1"), "Headset [OUT,IN]");
}
