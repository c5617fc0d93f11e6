// The "Audio" command.
#include "app/AudioCommands.h"

#include "app/CMainFrame.h"
#include "app/CTranslator.h"
#include "app/MainFrameCommands.h"
#include "app/SettingsRecords.h"
#include "audio/AudioManager.h"
#include "audio/ui/CAudioSettingsDlg.h"
#include "playback/CDisplayFrame.h"
#include "playback/CPlayerWnd.h"

#include <QMessageBox>

void InstallAudioCommands(CMainFrame& frame)
{
    // The dialog reaches the settings, the players and the translator only through the hooks.
    // exec() blocks until it is closed, so the hooks and the dialog can live on the handler's
    // stack.
    frame.SetCommandHandler(ID_AUDIO,
                            [&frame]
                            {
                                AudioManager* manager = AudioManager::Instance();
                                // Without an audio manager there is nothing to set, and the
                                // command does nothing.
                                if (manager == nullptr)
                                    return;
                                CAudioSettingsDlg::Hooks hooks;
                                // Read at each call, so a rate stored through setRateSetting is
                                // seen the next time.
                                hooks.rateSetting = [] { return SettingsValues().audioSamplingRate; };
                                hooks.setRateSetting = [](int rate) { SettingsValues().audioSamplingRate = rate; };
                                // The player is looked up by id at each call and no pointer is
                                // kept. A display without a player gives an empty name.
                                hooks.fileOf = [&frame](int displayId)
                                {
                                    const CPlayerWnd* player = frame.DisplayFrame().FindPlayer(displayId);
                                    return player != nullptr ? player->FileName() : std::string();
                                };
                                hooks.translate = [](const std::string& text)
                                { return CTranslator::Instance().TranslateUtf8(text); };
                                CAudioSettingsDlg dialog(*manager, hooks, &frame);
                                dialog.exec();
                            });
}
