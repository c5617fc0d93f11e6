// The camera-control window on the simulated device, for looking at it:
// builds a settings database in a temporary folder, opens the window for a
// source with two preset shots and, run under a real X server, saves the
// window's picture to the PNG named on the command line and exits, or stays
// open without one. Needs the sqlite3 tool and the source tree's schema
// script (first argument's neighbour: QB_SOURCE_DIR or the current folder).
#include "db/CDBLocalLink.h"
#include "telemetry/ui/CDCameraCtrl.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QTemporaryDir folder;
    const char* root = std::getenv("QB_SOURCE_DIR");
    const std::string schema = std::string(root ? root : ".") + "/app/resources/settings_schema.sql";
    const std::string path = folder.filePath(QStringLiteral("config.dat")).toStdString();
    const std::string make =
        "(echo 'BEGIN;'; cat '" + schema + "'; echo 'COMMIT;') | sqlite3 '" + path + "' && sqlite3 '" + path +
        "' \"INSERT INTO T_SOURCE(SOURCE_ID,SOURCE_NAME,CAMERA_CTRL_PROTOCOL_TYPE,CAMERA_CTRL_IP,CAMERA_CTRL_PORT,"
        "CAMERA_IS_PANTILT,CAMERA_IS_ZOOM,CAMERA_IS_FOCUS) VALUES(7,'Gate',1001,'192.168.10.20',4001,1,1,1);"
        "INSERT INTO T_PRESET(SOURCE_ID,PRESET_NAME,HARDWARE_INDEX) VALUES(7,'Main gate',1),(7,'Car park',2);\"";
    if (std::system(make.c_str()) != 0)
    {
        std::fprintf(stderr, "cannot make the settings database\n");
        return 1;
    }
    CDBLocalLink link;
    if (!link.Open(path, false, 3000, 2))
        return 1;
    CDCameraCtrl::SetJoystickFolder(folder.path());
    if (!CDCameraCtrl::OpenForSource(QPoint(60, 60), 7, nullptr, link, {}) || !CDCameraCtrl::Current())
        return 1;
    CDCameraCtrl* window = CDCameraCtrl::Current();
    window->findChild<QCheckBox*>(QStringLiteral("keyboardControl"))->setChecked(true);
    window->PresetList()->setCurrentItem(window->PresetList()->topLevelItem(0));
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    if (argc > 1)
    {
        const QString png = QString::fromLocal8Bit(argv[1]);
        QTimer::singleShot(300, &app, [window, png] {
            window->grab().save(png);
            window->close();
        });
    }
    return app.exec();
}
