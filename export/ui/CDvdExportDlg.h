// "DVD Export": the modeless window in which the operator lists the
// recordings for a DVD, chooses what to do with them (create a DVD-Video
// folder, write it to a disc or an ISO image, or both), the television
// standard, intro and closing chapters, a chapter menu and on-screen text,
// starts the export and watches its progress. The export runs on the
// engine's worker; its progress arrives as a queued call on the GUI
// thread. Reading a recording's information, the drive scan and the disc
// check run on the shared thread pool, so the window never waits on a
// file or a drive; the list and "Export" are disabled meanwhile. The
// choices are loaded from and saved to T_SETTINGS2.
#pragma once

#include "export/DVDExport.h"
#include "export/DvdExportSettings.h"

#include <QDialog>
#include <QImage>
#include <QString>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CDBLink;
class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTableView;
class DvdFileListModel;

class CDvdExportDlg : public QDialog, private DvdExportListener
{
public:
    using Translate = std::function<QString(const char*)>;
    // What the window needs from the application shell: the password
    // question, the overlay settings dialog, and message boxes (an answer
    // of QMessageBox::StandardButton).
    struct Hooks
    {
        std::function<bool(QWidget*, const std::string& file, std::string& password)> askPassword;
        std::function<bool(QWidget*, OverlaySettings&)> showOverlaySettings;
        std::function<int(QWidget*, int icon, const QString& text, int buttons)> message;
        // Multi-selection open dialog of "Add"; empty: the system's.
        std::function<QStringList(QWidget*)> chooseRecordings;
        // Reads a recording's information (on a pool thread); empty: the
        // export engine's reader.
        std::function<HRESULT(const std::string& path, const std::string& password, RecordingInfo& info)>
            readRecordingInfo;
    };

    CDvdExportDlg(QWidget* parent, const QImage& brandBitmap, CDBLink* settingsDb,
                  const DvdExportSettings* initial, Translate translate, Hooks hooks);
    ~CDvdExportDlg() override;

    bool AddFile(const std::string& path, const std::string& password, int64_t start, int64_t end);
    // Checks the recording off the GUI thread (asking for its password when
    // it needs one), narrows the range to the recording and adds it to the
    // list; a file that cannot be opened is said in a message box and
    // ends the files still waiting to be checked.
    void AddFileChecked(const std::string& path, const std::string& password, int64_t start, int64_t end);
    bool IsExporting() const { return m_engine != nullptr; }
    // True while a recording, the drives or the disc are being checked.
    bool IsChecking() const { return m_checking || m_burnerCheck || !m_checks.empty(); }
    void StopExport(bool wait);
    // Holds the transcoding while the operator is asked whether to stop it.
    void PauseExport(bool on);
    bool IsExportHeld() const;

    DvdExportSettings& Settings() { return m_settings; }
    // Presses "Export".
    void OnExport();
    void reject() override;

    // Export modes of the mode box (item data).
    enum Mode
    {
        kWriteRecording = 0,
        kCreateFileSystem = 1,
        kWriteFileSystem = 2,
    };
    int CurrentMode() const;

private:
    void OnBurnStart() override;
    void OnProgress(int phase, int index, double overall, double item) override;
    void HandleProgress();
    void RemoveMadeFolders();
    void OnModeChanged();
    void OnIntroToggled();
    void OnClosingToggled();
    void OnLabelToggled();
    void OnMenuToggled();
    void OnOverlayToggled();
    void OnAdd();
    void OnEdit();
    void OnMove(int delta);
    void OnDelete();
    void OnDeleteAll();
    void ListChanged(int select);
    void SetExportingState(bool exporting);
    void UpdateControls() { SetExportingState(IsExporting()); }
    // A recording waiting to be checked: added to the list, or, with a row,
    // the new values of that row.
    struct PendingCheck
    {
        std::string path, password, description;
        int64_t start = 0, end = -1;
        int row = -1;
    };
    struct InfoAnswer
    {
        HRESULT result = E_FAIL;
        RecordingInfo info;
    };
    void QueueCheck(PendingCheck check);
    void NextCheck();
    void OnChecked(const InfoAnswer& answer);
    void ApplyChecked(const PendingCheck& check);
    void ClearChecks();
    void OnDrivesListed(bool listed, const std::vector<std::string>& names);
    void StartExport(int mode, int burnerIndex);
    void ResetProgress();
    bool LoadSettings();
    void SaveSettings();
    int Message(int icon, const QString& text, int buttons);
    QString Tr(const char* s) const { return m_translate ? m_translate(s) : QString(s); }
    static QString TodayLabel();

    DvdExportSettings m_settings;
    CDBLink* m_db;
    Translate m_translate;
    Hooks m_hooks;
    std::unique_ptr<DVDExport> m_engine;
    bool m_cancelPending = false;
    // The cancel question is open; the export ended while it was.
    bool m_asking = false;
    bool m_finishedWhileAsking = false;
    // The target folder and its parents that the last export made, leaf
    // first.
    std::vector<QString> m_madeFolders;
    std::deque<PendingCheck> m_checks; // front: the one being checked
    bool m_checking = false;           // a read of the front is under way
    bool m_burnerCheck = false;        // the drive scan or the disc check is under way

    // Progress from the engine's worker, read by the GUI thread.
    std::mutex m_progressLock;
    int m_phase = 0, m_index = -1;    // guarded by m_progressLock
    double m_overall = 0, m_item = 0; // guarded by m_progressLock
    bool m_changed = false;           // guarded by m_progressLock
    bool m_resetPending = false;      // guarded by m_progressLock
    qint64 m_timingStart = 0;
    double m_shownEstimate = 0;
    qint64 m_estimateShownAt = 0;

    DvdFileListModel* m_model = nullptr;
    QTableView* m_list = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_folderButton = nullptr;
    QComboBox* m_destination = nullptr;
    QComboBox* m_mode = nullptr;
    QCheckBox* m_introCheck = nullptr;
    QLineEdit* m_introFile = nullptr;
    QPushButton* m_introButton = nullptr;
    QCheckBox* m_closingCheck = nullptr;
    QLineEdit* m_closingFile = nullptr;
    QPushButton* m_closingButton = nullptr;
    QCheckBox* m_labelCheck = nullptr;
    QLineEdit* m_label = nullptr;
    QCheckBox* m_menuCheck = nullptr;
    QPushButton* m_menuSettings = nullptr;
    QCheckBox* m_overlayCheck = nullptr;
    QPushButton* m_overlaySettings = nullptr;
    QRadioButton* m_pal = nullptr;
    QRadioButton* m_ntsc = nullptr;
    QRadioButton* m_auto = nullptr;
    QPushButton* m_listButtons[6] = {};
    QLineEdit* m_totalDuration = nullptr;
    QLineEdit* m_totalSize = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_remaining = nullptr;
    QLabel* m_estimated = nullptr;
    QLabel* m_percent = nullptr;
    QLabel* m_activity = nullptr;
    QPushButton* m_exportButton = nullptr;
    QPushButton* m_closeButton = nullptr;
};
