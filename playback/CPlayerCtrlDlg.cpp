// The playback control page.
#include "playback/CPlayerCtrlDlg.h"

#include "controls/CBmpButton.h"
#include "controls/CJogCtrl.h"
#include "controls/CTimeSlider.h"
#include "controls/ProgramIcons.h"
#include "playback/CDisplayFrame.h"
#include "playback/CGotoDlg.h"
#include "playback/CPlayerWnd.h"
#include "playback/CSyncPlayMgr.h"
#include "playback/JogSpeed.h"
#include "playback/PlaybackTexts.h"

#include "base/LCTime.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSlider>

#include <algorithm>
#include <climits>

using namespace PlaybackPage;

namespace
{
// Cells of the button strips, as the button descriptions count them.
constexpr int kCell = 20;
// The fast buttons: a wider button with room for "x16" beside the picture.
constexpr int kFastCellWidth = 24;
constexpr int kFastCellHeight = 26;
// Text starts where the 24-pixel picture cell ends, which leaves 26 pixels for the speed.
constexpr int kFastButtonWidth = 50;
constexpr int kStripCells = 64;
constexpr int kSyncCells = 4;
constexpr uint32_t kMaskWhite = 0x00FFFFFF;

// Commands of keys that have no button of their own.
constexpr int kKeyPlayPause = -1;
// These commands are negative so that they can't collide with the control ids that share
// OnCommand's switch. They are handled in its second half, which needs a player.
constexpr int kKeySpeedUp = -2;
constexpr int kKeySpeedDown = -3;
constexpr int kKeyFirstPicture = -4;
constexpr int kKeyLastPicture = -5;

// The transport keys; README.md lists them.
struct SKeyBinding
{
    int key;
    Qt::KeyboardModifiers modifiers;
    int command;
};
// Modifiers must match exactly, apart from the keypad flag that HandleTransportKey removes, so
// Shift+A and A are separate entries and Ctrl+A matches none. The first match wins, and each key
// and modifier pair must therefore stand here only once. Two keys may share a command, as Left and
// Comma do.
const SKeyBinding kTransportKeys[] = {
    {Qt::Key_Space, Qt::NoModifier, kKeyPlayPause},
    {Qt::Key_K, Qt::NoModifier, PlaybackPage::kButtonIds[Pause]},
    {Qt::Key_J, Qt::NoModifier, PlaybackPage::kButtonIds[FastReverse]},
    {Qt::Key_L, Qt::NoModifier, PlaybackPage::kButtonIds[FastForward]},
    {Qt::Key_L, Qt::ShiftModifier, PlaybackPage::kButtonIds[SlowForward]},
    {Qt::Key_S, Qt::NoModifier, PlaybackPage::kButtonIds[Stop]},
    {Qt::Key_Left, Qt::NoModifier, PlaybackPage::kButtonIds[PreviousFrame]},
    {Qt::Key_Comma, Qt::NoModifier, PlaybackPage::kButtonIds[PreviousFrame]},
    {Qt::Key_Right, Qt::NoModifier, PlaybackPage::kButtonIds[NextFrame]},
    {Qt::Key_Period, Qt::NoModifier, PlaybackPage::kButtonIds[NextFrame]},
    {Qt::Key_BracketLeft, Qt::NoModifier, kKeySpeedDown},
    {Qt::Key_BracketRight, Qt::NoModifier, kKeySpeedUp},
    {Qt::Key_Home, Qt::NoModifier, kKeyFirstPicture},
    {Qt::Key_End, Qt::NoModifier, kKeyLastPicture},
    {Qt::Key_PageUp, Qt::NoModifier, PlaybackPage::kButtonIds[PreviousHour]},
    {Qt::Key_PageDown, Qt::NoModifier, PlaybackPage::kButtonIds[NextHour]},
    {Qt::Key_A, Qt::NoModifier, CPlayerCtrlDlg::ID_SET_MARK_A},
    {Qt::Key_B, Qt::NoModifier, CPlayerCtrlDlg::ID_SET_MARK_B},
    {Qt::Key_X, Qt::NoModifier, CPlayerCtrlDlg::ID_CLEAR_MARKS},
    {Qt::Key_A, Qt::ShiftModifier, CPlayerCtrlDlg::ID_GO_TO_MARK_A},
    {Qt::Key_B, Qt::ShiftModifier, CPlayerCtrlDlg::ID_GO_TO_MARK_B},
    {Qt::Key_M, Qt::NoModifier, CPlayerCtrlDlg::ID_MARK_MENU},
    {Qt::Key_G, Qt::ControlModifier, CPlayerCtrlDlg::ID_TIME_CURSOR},
};

// The icon of each transport button, in the order of EButton.
const char* const kButtonIcons[kButtonCount] = {
    "transport-fast-reverse", "transport-previous-frame", "transport-pause", "transport-stop",
    "transport-next-frame",   "transport-slow-forward",   "transport-play",  "transport-fast-forward",
    "transport-previous-hour", "transport-next-hour",
};

// A strip's cells: their size and where the picture's 20-pixel square
// stands in each.
struct SCellShape
{
    int width = kCell;
    int height = kCell;
    QPointF square{0, 0};
};

// The four cells of one picture: normal, lit (pressed or highlighted),
// focused and disabled.
void DrawCells(QPainter& painter, int firstCell, const QImage& icon, const QPalette& palette,
               const SCellShape& shape = {})
{
    const QColor accent = palette.color(QPalette::Highlight);
    for (int i = 0; i < 4; ++i)
    {
        // Each picture takes four neighbouring cells, so a picture starting at cell 8 in plain
        // 20-pixel cells covers x from 160 to 240. The square is the same size in every shape;
        // only its place in the cell differs.
        const QRectF cell(QPointF((firstCell + i) * shape.width, 0) + shape.square, QSizeF(kCell, kCell));
        // Saved and restored for each cell, so the pen set for one state doesn't carry over to the
        // next.
        painter.save();
        if (i == 1)
        {
            QColor ground = accent;
            ground.setAlpha(90);
            QPainterPath path;
            // The half-pixel inset puts the one-pixel outline on pixel centres; on whole
            // coordinates antialiasing would smear it over two pixels.
            path.addRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
            painter.fillPath(path, ground);
            painter.setPen(QPen(accent, 1));
            painter.drawPath(path);
        }
        else if (i == 2)
        {
            QColor ring = accent;
            ring.setAlpha(150);
            painter.setPen(QPen(ring, 1, Qt::DotLine));
            painter.drawRoundedRect(cell.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        if (i == 3)
        {
            QImage grey = icon.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_ARGB32);
            // Keep the icon's outline: the alpha channel of the original.
            for (int y = 0; y < grey.height(); ++y)
                for (int x = 0; x < grey.width(); ++x)
                {
                    QRgb g = grey.pixel(x, y);
                    // The greyscale format has no alpha, so transparency is taken from the
                    // original icon and cut to two fifths: an opaque 255 becomes 102, and a
                    // transparent pixel stays at 0 and doesn't turn into a grey box.
                    grey.setPixel(x, y, qRgba(qRed(g), qGreen(g), qBlue(g), qAlpha(icon.pixel(x, y)) * 2 / 5));
                }
            painter.drawImage(cell.topLeft() + QPointF(2, 2), grey);
        }
        else
        {
            // The callers pass icons of 16 pixels (kCell - 4), and the offset of 2 centres them in
            // the 20-pixel square.
            painter.drawImage(cell.topLeft() + QPointF(2, 2), icon);
        }
        painter.restore();
    }
}

QPixmap MakeStrip(int cells, const SCellShape& shape = {})
{
    QPixmap strip(cells * shape.width, shape.height);
    // A new pixmap's contents are undefined until filled. Cells that no picture is drawn into stay
    // transparent.
    strip.fill(Qt::transparent);
    return strip;
}

uint32_t ColourRef(const QColor& c)
{
    // Packs red into the lowest byte and blue into the third, the reverse of QRgb: red 0x12, green
    // 0x34 and blue 0x56 give 0x563412.
    return static_cast<uint32_t>(c.red()) | static_cast<uint32_t>(c.green()) << 8 |
           static_cast<uint32_t>(c.blue()) << 16;
}

bool IsMoving(uint32_t state)
{
    // Any state not listed here counts as standing still. The play/pause key then sends Play,
    // unless the display is loading, and the speed keys step from 0.
    return state == kStatePlaying || state == kStateSlowForward || state == kStateFastForward ||
           state == kStateFastReverse;
}
} // namespace

CPlayerCtrlDlg::CPlayerCtrlDlg(CDisplayFrame& frame, CSyncPlayMgr& sync, QWidget* parent)
    : CDialogWithTooltips(parent), CPlayerCtrlBase(&frame), m_frame(frame), m_syncMgr(sync)
{
    MakePage();
    setObjectName(QStringLiteral("playbackControlPage"));
    AddControlStrings({{6066, "Fast reverse"},
                       {6067, "Previous frame"},
                       {6071, "Pause"},
                       {6069, "Stop"},
                       {6070, "Next frame"},
                       {6068, "Slow forward"},
                       {6072, "Play"},
                       {6073, "Fast forward"},
                       {6074, "Previous hour"},
                       {6075, "Next hour"},
                       {6076, "Synchronous playback"},
                       {6077, "Mark recording fragment"},
                       {6078, "Set time cursor"},
                       {6079, "Seek time"},
                       {6084, "Playback speed"}});
    // The order matters: CreateControls makes the buttons that BuildStrips paints and the grid
    // that ApplyLayout fills.
    CreateControls();
    CreateMarkMenu();
    BuildStrips();
    CreateToolTips();
    ApplyLayout(0);
    m_zoom->setRange(0, 100);

    // After set-up nothing plays: the transport is off until a display
    // with a recording is followed.
    for (CBmpButton* button : m_buttons)
        button->setEnabled(false);
    m_slider->setEnabled(false);
    m_sync->setEnabled(false);
    m_markButton->setEnabled(false);
    m_timeCursor->setEnabled(false);
    m_jog->setEnabled(false);
    m_zoom->setEnabled(false);
    m_zoomGroup->setEnabled(false);
    m_buttons[FastForward]->setText(QString());
    m_buttons[FastReverse]->setText(QString());
}

CPlayerCtrlDlg::~CPlayerCtrlDlg() = default;

void CPlayerCtrlDlg::CreateControls()
{
    auto group = [this](const QString& title) {
        auto* box = new QGroupBox(title, this);
        // Lets eventFilter see the keys that reach the group boxes, so the transport keys also
        // work while a control inside a group has the focus.
        box->installEventFilter(this);
        return box;
    };
    m_transportGroup = group(QString());
    m_jogGroup = group(QString());
    m_positionGroup = group(QString());
    m_zoomGroup = group(PlaybackText("Zoom"));
    m_transportGroup->setObjectName(QStringLiteral("transportGroup"));
    m_jogGroup->setObjectName(QStringLiteral("jogGroup"));
    m_positionGroup->setObjectName(QStringLiteral("positionGroup"));
    m_zoomGroup->setObjectName(QStringLiteral("zoomGroup"));

    for (int i = 0; i < kButtonCount; ++i)
    {
        const bool hour = i == PreviousHour || i == NextHour;
        auto* button = new CBmpButton(hour ? m_positionGroup : m_transportGroup);
        button->setObjectName(QStringLiteral("button%1").arg(kButtonIds[i]));
        button->SetControlId(kButtonIds[i]);
        SetControlId(button, kButtonIds[i]);
        button->setFocusPolicy(Qt::TabFocus);
        const bool fast = i == FastForward || i == FastReverse;
        button->setFixedSize(hour ? QSize(30, 24) : QSize(fast ? kFastButtonWidth : 28, 26));
        // Copied out of the loop so that each button's lambda holds its own id.
        const int id = kButtonIds[i];
        connect(button, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
        m_buttons[i] = button;
    }
    m_sync = new CBmpButton(m_transportGroup);
    m_sync->setObjectName(QStringLiteral("button6076"));
    m_sync->SetControlId(ID_SYNC_INDICATOR);
    SetControlId(m_sync, ID_SYNC_INDICATOR);
    // An indicator, not a control: OnCommand ignores its id, so it takes no focus.
    m_sync->setFocusPolicy(Qt::NoFocus);
    m_sync->setFixedSize(24, 26);

    auto* transport = new QHBoxLayout(m_transportGroup);
    transport->setContentsMargins(6, 4, 6, 4);
    transport->setSpacing(2);
    transport->addWidget(m_sync);
    transport->addSpacing(6);
    transport->addStretch(1);
    // Sets the order on the screen. The two hour buttons are missing here because they stand on
    // either side of the slider in the position group.
    for (EButton b : {FastReverse, PreviousFrame, Pause, Stop, NextFrame, SlowForward, Play, FastForward})
        transport->addWidget(m_buttons[b]);

    m_jog = new CJogCtrl(this, {}, {}, m_jogGroup);
    m_jog->setObjectName(QStringLiteral("jog"));
    SetControlId(m_jog, ID_JOG);
    m_jog->setMinimumSize(180, 34);
    auto* jog = new QHBoxLayout(m_jogGroup);
    jog->setContentsMargins(6, 2, 6, 2);
    jog->addWidget(m_jog);

    m_zoom = new QSlider(Qt::Horizontal, m_zoomGroup);
    m_zoom->setObjectName(QStringLiteral("zoomSlider"));
    SetControlId(m_zoom, ID_ZOOM_SLIDER);
    m_zoom->setMinimumWidth(90);
    auto* zoom = new QHBoxLayout(m_zoomGroup);
    zoom->setContentsMargins(6, 2, 6, 2);
    zoom->addWidget(m_zoom);
    connect(m_zoom, &QSlider::valueChanged, this, &CPlayerCtrlDlg::OnZoomChanged);

    m_markButton = new QPushButton(QStringLiteral("A-B"), m_positionGroup);
    m_markButton->setObjectName(QStringLiteral("button6077"));
    SetControlId(m_markButton, ID_MARK_MENU);
    m_markButton->setFixedSize(40, 24);
    m_markButton->setAutoDefault(false);
    connect(m_markButton, &QPushButton::clicked, this, [this] { OnCommand(ID_MARK_MENU); });

    m_slider = new CTimeSlider(Qt::Horizontal, m_positionGroup);
    m_slider->setObjectName(QStringLiteral("positionSlider"));
    SetControlId(m_slider, ID_POSITION_SLIDER);
    // The slider takes no keys: stepping and the hour keys move playback,
    // and a position the keyboard moved would not be sought.
    m_slider->setFocusPolicy(Qt::NoFocus);
    m_slider->setMinimumWidth(120);
    m_slider->setRange(0, 0);
    // Seeks come from the slider's Scroll signal and not from valueChanged, so Refresh can move
    // the thumb without causing a seek.
    connect(m_slider, &CLabeledSlider::Scroll, this, &CPlayerCtrlDlg::OnPositionScroll);

    m_timeCursor = new QPushButton(m_positionGroup);
    m_timeCursor->setObjectName(QStringLiteral("button6078"));
    SetControlId(m_timeCursor, ID_TIME_CURSOR);
    m_timeCursor->setIcon(ProgramIcon(QStringLiteral("time-cursor")));
    m_timeCursor->setIconSize(QSize(17, 17));
    m_timeCursor->setFixedSize(40, 24);
    m_timeCursor->setAutoDefault(false);
    connect(m_timeCursor, &QPushButton::clicked, this, [this] { OnCommand(ID_TIME_CURSOR); });

    auto* position = new QHBoxLayout(m_positionGroup);
    position->setContentsMargins(6, 2, 6, 2);
    position->setSpacing(0);
    position->addWidget(m_markButton);
    position->addWidget(m_buttons[PreviousHour]);
    position->addSpacing(2);
    position->addWidget(m_slider, 1);
    position->addSpacing(2);
    position->addWidget(m_buttons[NextHour]);
    position->addWidget(m_timeCursor);

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(4, 2, 4, 2);
    m_grid->setSpacing(4);
    // The page chooses its rows by its width, so the wide rows must not
    // hold it wide.
    m_grid->setSizeConstraint(QLayout::SetNoConstraint);
}

void CPlayerCtrlDlg::ApplyLayout(int index)
{
    // resizeEvent calls this for every change of size; the groups are moved only when the
    // arrangement really changes.
    if (index == m_layoutIndex)
        return;
    m_layoutIndex = index;
    for (QWidget* w : {static_cast<QWidget*>(m_transportGroup), static_cast<QWidget*>(m_jogGroup),
                       static_cast<QWidget*>(m_positionGroup), static_cast<QWidget*>(m_zoomGroup)})
        m_grid->removeWidget(w);
    // Both arrangements stretch a different column, so the stretch of the previous one has to be
    // cleared first.
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, 0);
    if (index == 0)
    {
        // Transport, jog and zoom on one row, the position row below.
        m_grid->addWidget(m_transportGroup, 0, 0);
        m_grid->addWidget(m_jogGroup, 0, 1);
        m_grid->addWidget(m_zoomGroup, 0, 2);
        m_grid->addWidget(m_positionGroup, 1, 0, 1, 3);
        m_grid->setColumnStretch(1, 1);
    }
    else
    {
        // Narrow: the jog gets a row of its own.
        m_grid->addWidget(m_transportGroup, 0, 0);
        m_grid->addWidget(m_zoomGroup, 0, 1);
        m_grid->addWidget(m_jogGroup, 1, 0, 1, 2);
        m_grid->addWidget(m_positionGroup, 2, 0, 1, 2);
        m_grid->setColumnStretch(0, 1);
    }
    for (int r = 0; r < 3; ++r)
        m_grid->setRowStretch(r, 0);
    // The empty row below the last group takes the spare height, which keeps the groups together
    // at the top: row 2 when rows 0 and 1 are used, row 3 when the jog has a row of its own.
    m_grid->setRowStretch(index == 0 ? 2 : 3, 1);
    updateGeometry();
}

QSize CPlayerCtrlDlg::minimumSizeHint() const
{
    const QMargins margins = m_grid->contentsMargins();
    const int spacing = m_grid->spacing();
    // Uses the width of the narrow arrangement even while the wide one is shown. If the wide row
    // set the minimum, the page could never shrink far enough for resizeEvent to switch. The
    // height comes from the arrangement in use.
    const int narrow = std::max({m_transportGroup->minimumSizeHint().width() + spacing +
                                     m_zoomGroup->minimumSizeHint().width(),
                                 m_jogGroup->minimumSizeHint().width(), m_positionGroup->minimumSizeHint().width()});
    return QSize(narrow + margins.left() + margins.right(), m_grid->minimumSize().height());
}

void CPlayerCtrlDlg::resizeEvent(QResizeEvent* event)
{
    CDialogWithTooltips::resizeEvent(event);
    // The wide layout needs the three groups of its first row side by side.
    const int spacing = m_grid->spacing();
    const QMargins margins = m_grid->contentsMargins();
    // With the grid's spacing of 4 and side margins of 4, the wide row needs the three group
    // widths plus 16 pixels. The jog counts with its minimum width, since it is the column that
    // stretches.
    const int wide = m_transportGroup->sizeHint().width() + m_jogGroup->minimumSizeHint().width() +
                     m_zoomGroup->sizeHint().width() + 2 * spacing + margins.left() + margins.right();
    ApplyLayout(width() < wide ? 1 : 0);
}

void CPlayerCtrlDlg::changeEvent(QEvent* event)
{
    CDialogWithTooltips::changeEvent(event);
    // The palette's colours are painted into the strips, so they have to be drawn again when the
    // palette or style changes.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        BuildStrips();
}

void CPlayerCtrlDlg::BuildStrips()
{
    const QPalette pal = palette();
    // The fast buttons are wider and carry the speed factor on the right:
    // their pictures stand at the left of taller cells, clear of the text.
    const SCellShape plain;
    // Puts the 20-pixel square at x 4 and y 3 in the 24 by 26 cell. The 16-pixel icon then covers
    // x 6 to 22 and ends before the text at 24.
    const SCellShape fast{kFastCellWidth, kFastCellHeight, QPointF(4, (kFastCellHeight - kCell) / 2.0)};
    auto build = [&](const SCellShape& shape) {
        QPixmap strip = MakeStrip(kStripCells, shape);
        QPainter painter(&strip);
        painter.setRenderHint(QPainter::Antialiasing);
        for (int i = 0; i < kButtonCount; ++i)
            DrawCells(painter, kButtonBases[i], RenderProgramIcon(QString::fromLatin1(kButtonIcons[i]), kCell - 4),
                      pal, shape);
        // Play slower than normal, reverse and forward: drawn lit.
        QPixmap extra = MakeStrip(8, shape);
        {
            QPainter p(&extra);
            p.setRenderHint(QPainter::Antialiasing);
            DrawCells(p, 0, RenderProgramIcon(QStringLiteral("transport-slow-reverse"), kCell - 4), pal, shape);
            DrawCells(p, 4, RenderProgramIcon(QStringLiteral("transport-slow-forward"), kCell - 4), pal, shape);
        }
        // Source mode replaces the target cell, transparent pixels included, so nothing drawn
        // there before shows through.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(kSlowReverseCell * shape.width, 0, extra, 1 * shape.width, 0, shape.width, shape.height);
        painter.drawPixmap(kSlowForwardCell * shape.width, 0, extra, 5 * shape.width, 0, shape.width, shape.height);
        // Painting must have ended before the pixmap is handed out and shared.
        painter.end();
        return strip;
    };
    const QPixmap strip = build(plain);
    const QPixmap fastStrip = build(fast);
    for (int i = 0; i < kButtonCount; ++i)
    {
        CBmpButton* button = m_buttons[i];
        // Read before SetButtonInfo and put back afterwards, so a change of theme during playback
        // keeps the lit buttons lit. A cell width of 0 means that the button had no pictures yet,
        // and then there is nothing to put back.
        const int32_t forced = button->Info().forcedImage;
        const bool hasInfo = button->Info().cellWidth != 0;
        BmpButtonInfo info;
        const bool fastButton = i == FastForward || i == FastReverse;
        info.bitmapId = 4031;
        info.cellWidth = fastButton ? kFastCellWidth : kCell;
        info.cellHeight = fastButton ? kFastCellHeight : kCell;
        info.normalImage = kButtonBases[i];
        // The three offsets follow the cell order of DrawCells: lit, focused, disabled.
        info.pressedImage = kButtonBases[i] + 1;
        info.focusedImage = kButtonBases[i] + 2;
        info.disabledImage = kButtonBases[i] + 3;
        info.maskColour = kMaskWhite;
        info.centreImage = fastButton ? 0 : 1;
        info.border = 1;
        if (fastButton)
        {
            info.showText = 1;
            info.textFormat = BmpButtonInfo::kTextRight | BmpButtonInfo::kTextVCentre | BmpButtonInfo::kTextSingleLine;
            info.textColour = ColourRef(pal.color(QPalette::ButtonText));
            info.textLeft = kFastCellWidth;
            info.textTop = 0;
        }
        button->SetButtonInfo(info, fastButton ? fastStrip : strip);
        if (hasInfo)
            button->SetForcedImage(forced);
    }

    QPixmap syncStrip = MakeStrip(kSyncCells);
    {
        QPainter painter(&syncStrip);
        painter.setRenderHint(QPainter::Antialiasing);
        DrawCells(painter, 0, RenderProgramIcon(QStringLiteral("sync-playback"), kCell - 4), pal);
    }
    // The forced picture is kept across the rebuild here too, as for the transport buttons.
    const int32_t syncForced = m_sync->Info().forcedImage;
    const bool syncHad = m_sync->Info().cellWidth != 0;
    BmpButtonInfo syncInfo;
    syncInfo.bitmapId = 4033;
    syncInfo.cellWidth = kCell;
    syncInfo.normalImage = 0;
    syncInfo.pressedImage = 1;
    syncInfo.focusedImage = 2;
    syncInfo.disabledImage = 3;
    syncInfo.maskColour = kMaskWhite;
    syncInfo.centreImage = 1;
    syncInfo.noBackground = 1;
    m_sync->SetButtonInfo(syncInfo, syncStrip);
    if (syncHad)
        m_sync->SetForcedImage(syncForced);
}

void CPlayerCtrlDlg::CreateMarkMenu()
{
    m_markMenu = new QMenu(PlaybackText("Play markers"), this);
    m_markMenu->setObjectName(QStringLiteral("playMarkers"));
    auto add = [this](QMenu* menu, int id, const char* text) {
        QAction* action = menu->addAction(PlaybackText(text));
        action->setObjectName(QStringLiteral("command%1").arg(id));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
        // Remembered by id, because UpdateMarkMenu and MarkMenuAction find the actions through
        // this map.
        m_markActions[id] = action;
    };
    add(m_markMenu, ID_SET_MARK_A, "Set mark 'A'");
    add(m_markMenu, ID_SET_MARK_B, "Set mark 'B'");
    add(m_markMenu, ID_CLEAR_MARKS, "Clear marks");
    m_markMenu->addSeparator();
    add(m_markMenu, ID_GO_TO_MARK_A, "Go to mark 'A'");
    add(m_markMenu, ID_GO_TO_MARK_B, "Go to mark 'B'");
    m_markMenu->addSeparator();
    add(m_markMenu, ID_SAVE_SELECTION, "Save selection as...");
    m_exportMenu = m_markMenu->addMenu(PlaybackText("Export selection as..."));
    add(m_exportMenu, ID_EXPORT_AVI, "Avi file");
    add(m_exportMenu, ID_EXPORT_AVI_FIXED, "Avi file with fixed framerate");
    add(m_exportMenu, ID_EXPORT_MPEG, "MPEG file");
    add(m_exportMenu, ID_EXPORT_DVD, "DVD file");
    add(m_markMenu, ID_EXPORT_ANALOG, "Export to analog output...");
}

QMenu* CPlayerCtrlDlg::MarkMenu()
{
    // Brought up to date before it is handed out, so the caller sees what is enabled for the
    // current marks and recording.
    UpdateMarkMenu();
    return m_markMenu;
}

QAction* CPlayerCtrlDlg::MarkMenuAction(int id) const
{
    auto it = m_markActions.find(id);
    return it != m_markActions.end() ? it->second : nullptr;
}

void CPlayerCtrlDlg::UpdateMarkMenu()
{
    // Both stay 0 when the display has no player, and MarkMenuOf judges the menu from that.
    uint32_t kind = 0, format = 0;
    if (const PlaybackStatus* status = GetPlaybackStatus())
    {
        kind = status->info.file_kind;
        format = status->info.format_code;
    }
    const bool analogOpen = m_analogOpen && m_analogOpen();
    const PlaybackPage::MarkMenu m = MarkMenuOf(MarkA(), MarkB(), kind, format, analogOpen);
    // operator[] would insert a null action for an unknown id and the call would then crash, so
    // every id used here must have been added in CreateMarkMenu.
    m_markActions[ID_GO_TO_MARK_A]->setEnabled(m.goToA);
    m_markActions[ID_GO_TO_MARK_B]->setEnabled(m.goToB);
    m_markActions[ID_CLEAR_MARKS]->setEnabled(m.clear);
    // Exports exist only where the program has them.
    m_markActions[ID_SAVE_SELECTION]->setEnabled(m.saveSelection && m_saveSelection);
    m_exportMenu->setEnabled(m.exportSubmenu && m_export);
    m_markActions[ID_EXPORT_AVI]->setEnabled(m.avi && m_export);
    m_markActions[ID_EXPORT_AVI_FIXED]->setEnabled(m.avi && m_export);
    m_markActions[ID_EXPORT_MPEG]->setEnabled(m.mpeg && m_export);
    // Depends only on the export callback; whether the recording allows it is decided by the
    // submenu around it. The cast is needed because a std::function doesn't convert to bool by
    // itself in an argument.
    m_markActions[ID_EXPORT_DVD]->setEnabled(static_cast<bool>(m_export));
    m_markActions[ID_EXPORT_ANALOG]->setEnabled(m.analogOutput && m_export);
}

void CPlayerCtrlDlg::ShowMarkMenu()
{
    UpdateMarkMenu();
    // Opens below the button's lower left corner and runs a nested event loop until the menu
    // closes. The chosen action calls OnCommand from inside that loop, and status updates can
    // arrive while the menu is open.
    m_markMenu->exec(m_markButton->mapToGlobal(QPoint(0, m_markButton->height())));
}

int64_t CPlayerCtrlDlg::SliderToTime(int position) const
{
    return m_sliderBase + position;
}

int CPlayerCtrlDlg::TimeToSlider(int64_t time) const
{
    const int64_t position = time - m_sliderBase;
    // Clamped in 64 bits before the cast, because a plain cast would wrap. With base 0, the time
    // 3000000000 becomes 2147483647 and not a negative position.
    return static_cast<int>(std::clamp<int64_t>(position, INT_MIN, INT_MAX));
}

int64_t CPlayerCtrlDlg::MarkA() const
{
    // Position 0 stands for "no mark", and so does the returned time 0. It has to be tested before
    // the conversion: with a base other than 0, an unset mark would otherwise come out as the base
    // time.
    return m_slider->GetSelStart() != 0 ? SliderToTime(m_slider->GetSelStart()) : 0;
}

int64_t CPlayerCtrlDlg::MarkB() const
{
    return m_slider->GetSelEnd() != 0 ? SliderToTime(m_slider->GetSelEnd()) : 0;
}

void CPlayerCtrlDlg::SetMarksFromSlider()
{
    m_slider->update();
    if (CPlayerWnd* player = GetPlayerWnd())
    {
        // The player keeps marks as 32-bit seconds, with 0 for none. A time beyond 4294967295, or
        // a negative one, is stored as 0 and not cut to a wrong time.
        auto stored = [](int64_t t) { return t > 0 && t <= UINT32_MAX ? static_cast<uint32_t>(t) : 0u; };
        player->SetPlayMarks(stored(MarkA()), stored(MarkB()));
    }
}

void CPlayerCtrlDlg::OnCommand(int id)
{
    // These commands need no playback status. Everything else goes on to the second switch, which
    // does nothing when the display has no player.
    switch (id)
    {
    case ID_MARK_MENU:
        ShowMarkMenu();
        return;
    case ID_SYNC_INDICATOR:
        return;
    case ID_SET_MARK_A:
        // The mark is set where the thumb stands, which Refresh keeps at the second of the shown
        // picture.
        m_slider->SetSelStart(m_slider->value());
        SetMarksFromSlider();
        return;
    case ID_SET_MARK_B:
        m_slider->SetSelEnd(m_slider->value());
        SetMarksFromSlider();
        return;
    case ID_CLEAR_MARKS:
        m_slider->SetSelStart(0);
        m_slider->SetSelEnd(0);
        SetMarksFromSlider();
        return;
    case ID_SAVE_SELECTION:
        if (m_saveSelection)
            m_saveSelection();
        return;
    case ID_EXPORT_AVI:
    case ID_EXPORT_AVI_FIXED:
    case ID_EXPORT_MPEG:
    case ID_EXPORT_DVD:
    case ID_EXPORT_ANALOG:
        ExportSelection(id);
        return;
    default:
        break;
    }

    const PlaybackStatus* shared = GetPlaybackStatus();
    if (shared == nullptr)
        return;
    // A copy, because the shared record is overwritten by the next GetPlaybackStatus call, and
    // both SeekTo and the nested OnCommand below make one.
    const PlaybackStatus status = *shared;
    const bool sync = status.inSyncPlayback;
    const Bounds bounds = BoundsOf(status);
    const int display = m_displayId;
    switch (id)
    {
    case 6066:
        // The new speed is worked out from the speed last reported, so pressing the button again
        // continues from what the engine is doing.
        m_syncMgr.JogMotion(display, sync, FastReverseSpeed(status.received.speed));
        break;
    case 6067:
        m_syncMgr.PreviousFrame(display, sync);
        break;
    case 6071:
        // Pause is a jog at speed 0, a different request from Stop, which also passes the status's
        // setBegin.
        m_syncMgr.JogMotion(display, sync, 0);
        break;
    case 6069:
        m_syncMgr.Stop(display, sync, status.setBegin);
        break;
    case 6070:
        m_syncMgr.NextFrame(display, sync);
        break;
    case 6068:
        m_syncMgr.SlowForward(display, sync);
        break;
    case 6072:
        m_syncMgr.Play(display, sync);
        break;
    case 6073:
        m_syncMgr.JogMotion(display, sync, FastForwardSpeed(status.received.speed));
        break;
    case 6074:
        // Starts from the thumb's position and not from the reported time, so the jump agrees with
        // what the slider shows. No target means that nothing is sent.
        if (auto target = PreviousHourTarget(SliderToTime(m_slider->value()), bounds))
            SeekTo(*target);
        break;
    case 6075:
        if (auto target = NextHourTarget(SliderToTime(m_slider->value()), bounds))
            SeekTo(*target);
        break;
    case ID_TIME_CURSOR:
        SetTimeCursor();
        break;
    case ID_GO_TO_MARK_A:
        // Without a mark the key or menu item does nothing; 0 must not go out as a time.
        if (MarkA() != 0)
            m_syncMgr.SeekTime(display, sync, MarkA());
        break;
    case ID_GO_TO_MARK_B:
        if (MarkB() != 0)
            m_syncMgr.SeekTime(display, sync, MarkB());
        break;
    case kKeyPlayPause: {
        // A display still loading is about to play: a load plays at once.
        const CPlayerWnd* player = GetPlayerWnd();
        const bool loading = player != nullptr && player->IsLoading();
        // Calls back into this function with a real button id, so the key and the button take the
        // same path.
        OnCommand(IsMoving(status.received.state) || loading ? kButtonIds[Pause] : kButtonIds[Play]);
        break;
    }
    case kKeyFirstPicture:
    case kKeyLastPicture: {
        // The exact times of the first and last picture where the receiver
        // gave them; a set's common range otherwise.
        const bool first = id == kKeyFirstPicture;
        const PemoRcvTime exact = first ? status.info.begin : status.info.end;
        const int64_t seconds = first ? bounds.lower : bounds.upper;
        // In synchronous play the range belongs to the set, so this recording's own first or last
        // picture would be the wrong target. The seconds of the bounds serve then, and also when
        // no exact time is known; with neither, no seek is made.
        if (!sync && exact > 0)
            m_syncMgr.SeekExactTime(display, sync, exact);
        else if (seconds > 0)
            m_syncMgr.SeekTime(display, sync, seconds);
        break;
    }
    case kKeySpeedUp:
    case kKeySpeedDown: {
        // A display that stands still counts as speed 0, whatever speed its last status holds, so
        // the first step starts from rest.
        const int32_t speed = IsMoving(status.received.state) ? status.received.speed : 0;
        m_syncMgr.JogMotion(display, sync, NextSpeedStep(speed, id == kKeySpeedUp));
        break;
    }
    default:
        break;
    }
}

void CPlayerCtrlDlg::ExportSelection(int id)
{
    if (!m_export)
        return;
    // An unset mark must stay 0. Converting it would give the file time of 1970,
    // 116444736000000000, which would look like a real limit.
    auto fileTime = [](int64_t t) { return t != 0 ? static_cast<PemoRcvTime>(UnixTimeToFileTime(t)) : PemoRcvTime{0}; };
    // Both AVI commands keep kind 1 and differ only in the last argument of the call below.
    int kind = 1;
    switch (id)
    {
    case ID_EXPORT_MPEG:
        kind = 2;
        break;
    case ID_EXPORT_DVD:
        kind = 3;
        break;
    case ID_EXPORT_ANALOG:
        kind = 4;
        break;
    default:
        break;
    }
    m_export(kind, fileTime(MarkA()), fileTime(MarkB()), id == ID_EXPORT_AVI_FIXED);
}

void CPlayerCtrlDlg::SeekTo(int64_t time)
{
    const PlaybackStatus* status = GetPlaybackStatus();
    // Reads the status again, since callers may have sent other commands or shown a dialog in the
    // meantime. Without a player the seek is sent as one for a single display.
    m_syncMgr.SeekTime(m_displayId, status != nullptr && status->inSyncPlayback, time);
}

void CPlayerCtrlDlg::SetTimeCursor()
{
    const PlaybackStatus* shared = GetPlaybackStatus();
    if (shared == nullptr)
        return;
    // Taken before the dialog opens: its event loop lets other callers overwrite the shared
    // record. The entered time is therefore judged against the range as it was when the dialog was
    // opened.
    const Bounds bounds = BoundsOf(*shared);
    CGotoDlg dialog(this, bounds.lower);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const int64_t t = dialog.Time();
    const char* refusal = nullptr;
    switch (JudgeGotoTime(t, bounds))
    {
    case GotoVerdict::TooEarly:
        refusal = "You are trying to set playback position earlier than start time of the recording!";
        break;
    case GotoVerdict::Seek:
        // Only an accepted time returns from inside the switch. Both other verdicts set the text
        // and go on to the message below.
        SeekTo(t);
        return;
    case GotoVerdict::TooLate:
        refusal = "You are trying to set playback position later than end time of the recording!";
        break;
    }
    const QString text = PlaybackText(refusal);
    const QString caption = PlaybackText("Time cursor error!");
    // A caller's handler, when set, replaces the message box, which would block until it is
    // closed.
    if (m_error)
        m_error(text, caption);
    else
        QMessageBox::critical(this, caption, text);
}

void CPlayerCtrlDlg::OnPositionScroll(int code, int position)
{
    // The other scroll codes are ignored, so just this one leads to a seek.
    if (code == CLabeledSlider::kThumbPosition)
        SeekTo(SliderToTime(position));
}

void CPlayerCtrlDlg::OnZoomChanged(int position)
{
    // Refresh moves this slider to show the player's zoom. Without the flag that move would come
    // back as a user's change and set the zoom again, rounded to a slider step.
    if (m_settingZoom)
        return;
    // Zoom goes to the frame's active player, which need not be the display that this page
    // follows.
    CPlayerWnd* player = m_frame.GetActivePlayer();
    if (player == nullptr || player->GetPlaybackStatus().statusText.empty())
        return;
    player->SetZoomFactor(ZoomFromSlider(position, m_zoom->maximum()));
}

void CPlayerCtrlDlg::OnJoyState(const JoyState& state)
{
    const PlaybackStatus* status = GetPlaybackStatus();
    if (status == nullptr)
        return;
    // Sent as a jog for the whole group when the display plays in synchrony, otherwise for this
    // display alone.
    m_syncMgr.JogMotion(m_displayId, status->inSyncPlayback, SpeedFromJogStep(state));
}

void CPlayerCtrlDlg::OnSyncGroupJoined(int displayId)
{
    // The display is sought to the group's time, then the whole group plays
    // on from where it is.
    m_syncMgr.SetMember(displayId, true);
    m_syncMgr.Play(displayId, true);
    // The group changes for any display, but the indicator shows only the one this page follows.
    // Picture 1 is the lit cell.
    if (displayId == m_displayId)
        m_sync->SetForcedImage(1);
}

void CPlayerCtrlDlg::OnDisplayReloading(int displayId)
{
    // Taken out of the group, so later group commands don't count on a display that is being
    // loaded again.
    m_syncMgr.SetMember(displayId, false);
    if (displayId == m_displayId)
        m_sync->SetForcedImage(BmpButtonInfo::kFollowState);
}

void CPlayerCtrlDlg::ClearControls()
{
    for (CBmpButton* button : m_buttons)
        button->SetForcedImage(BmpButtonInfo::kFollowState);
    m_sync->SetForcedImage(BmpButtonInfo::kFollowState);
    // Shrinks the slider to the single position 0, which is also what the constructor gives it.
    m_slider->setRange(0, 0);
    m_slider->setValue(0);
    m_slider->SetSelStart(0);
    m_slider->SetSelEnd(0);
    m_buttons[FastForward]->setText(QString());
    m_buttons[FastReverse]->setText(QString());
}

void CPlayerCtrlDlg::OnPlayerChanged(CPlayerWnd* player)
{
    PlaybackStatus status;
    const bool hasStatus = player != nullptr;
    if (hasStatus)
        status = player->GetPlaybackStatus();
    const int connection = player != nullptr ? player->ConnectionState() : 0;
    // A null status tells EnablingOf that there is no player; the default record above is never
    // passed off as a real one.
    const Enabling e = EnablingOf(hasStatus ? &status : nullptr, connection);
    // One button stands for the whole transport, since they are all switched together. Acting only
    // on a change means that the controls are cleared once, when the recording goes, and not again
    // with every later status.
    if (e.playable != m_buttons[FastReverse]->isEnabled())
    {
        if (!e.playable)
            ClearControls();
        for (CBmpButton* button : m_buttons)
            button->setEnabled(e.playable);
        m_slider->setEnabled(e.playable);
        m_markButton->setEnabled(e.playable);
        m_timeCursor->setEnabled(e.playable);
        m_jog->setEnabled(e.playable);
    }
    // Set on every call, because these two can change while the transport stays as it is.
    m_sync->setEnabled(e.sync);
    m_zoom->setEnabled(e.zoom);
    m_zoomGroup->setEnabled(e.zoom);
}

void CPlayerCtrlDlg::Refresh()
{
    CPlayerWnd* player = GetPlayerWnd();
    if (player == nullptr)
        return;
    // Enables the transport when the first status with a recording arrives, before the values
    // below are filled in.
    OnPlayerChanged(player);
    // A copy of the page's own, which the commands below can't overwrite through the shared
    // record.
    const PlaybackStatus status = player->GetPlaybackStatus();
    const Bounds bounds = BoundsOf(status);
    const int64_t current = status.received.current_ut;

    if (auto bound = RangeCorrection(status.received.state, current, bounds))
    {
        // Stop goes out before the seek, so playback doesn't run on past the bound to which the
        // display is brought back.
        OnCommand(kButtonIds[Stop]);
        SeekTo(*bound);
    }

    // While the user drags the thumb, range, value and marks are left alone; otherwise each new
    // status would pull the thumb away.
    if (!m_slider->IsTracking())
    {
        // Positions are seconds since 1970 while the times fit the slider;
        // other times count from an hour before the lower bound.
        const bool fits = bounds.lower > 0 && bounds.upper < INT_MAX;
        // Example: a lower bound of 1700000000 with an upper one of 1700007200 fits, and the base
        // is 0. A lower bound of 3000000000 doesn't, so the base is 2999996400 and the bound
        // stands at position 3600. The spare hour keeps it off position 0, which means "no mark".
        const int64_t base = fits ? 0 : bounds.lower - kHour;
        if (base != m_sliderBase)
        {
            // Both marks are read as times while the old base still holds, and turned back into
            // positions under the new one. Reading them after the change would shift them by the
            // difference.
            const int64_t a = MarkA(), b = MarkB();
            m_sliderBase = base;
            m_slider->SetTimeBase(base);
            m_slider->SetSelStart(a != 0 ? TimeToSlider(a) : 0);
            m_slider->SetSelEnd(b != 0 ? TimeToSlider(b) : 0);
        }
        // The slider shows the second of the picture on the screen: in fast
        // play, reverse above all, the last status is a picture or more
        // behind it.
        int64_t shown = current;
        if (const int64_t picture = player->ShownPictureTime(); picture != 0 && current != 0)
            shown = std::clamp(FileTimeToUnixTime(picture), bounds.lower, bounds.upper);
        const Window window = HourWindow(bounds, shown);
        {
            // Narrowing the range can push the old value to a new limit, and the slider would
            // announce a position that was never played. The real value follows straight after.
            const QSignalBlocker block(m_slider);
            m_slider->setRange(TimeToSlider(window.begin), TimeToSlider(window.end));
        }
        m_slider->setValue(TimeToSlider(shown));
        // Marks belong to a display. When the page has moved to another one, the old marks are
        // removed before those of the new status are set.
        if (m_displayId != m_marksDisplay)
        {
            m_slider->SetSelStart(0);
            m_slider->SetSelEnd(0);
            m_marksDisplay = m_displayId;
        }
        // A 0 in the status leaves the slider's mark alone, so a mark too late for the player's 32
        // bits, which SetMarksFromSlider stores as 0, isn't wiped here.
        if (status.markA != 0)
            m_slider->SetSelStart(TimeToSlider(status.markA));
        if (status.markB != 0)
            m_slider->SetSelEnd(TimeToSlider(status.markB));
        m_slider->update();
    }

    const Faces faces = FacesOf(status.received.state, status.received.speed, status.inSyncPlayback);
    // kNoImage means that nothing is forced; the button then goes back to showing its own state.
    m_sync->SetForcedImage(faces.sync == kNoImage ? BmpButtonInfo::kFollowState : faces.sync);
    for (int i = 0; i < kButtonCount; ++i)
        m_buttons[i]->SetForcedImage(faces.forced[i] == kNoImage ? BmpButtonInfo::kFollowState : faces.forced[i]);
    m_buttons[FastForward]->setText(QString::fromStdString(faces.fastForwardText));
    m_buttons[FastReverse]->setText(QString::fromStdString(faces.fastReverseText));

    // Two guards for one write: the blocker stops the slider's signals, and the flag makes
    // OnZoomChanged return if it is called all the same.
    const QSignalBlocker block(m_zoom);
    m_settingZoom = true;
    m_zoom->setValue(SliderFromZoom(player->GetZoom()));
    m_settingZoom = false;
}

void CPlayerCtrlDlg::FollowActiveDisplay()
{
    const int active = m_frame.ActiveDisplay();
    // The page keeps its display when the active one has no player, so a key doesn't leave it
    // following an empty place.
    if (active != m_displayId && m_frame.FindPlayer(active) != nullptr)
        SetDisplay(active);
}

bool CPlayerCtrlDlg::HandleTransportKey(const QKeyEvent& event)
{
    // Keys on the number pad carry an extra flag; without removing it, Home or the arrows there
    // would match no entry.
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    for (const SKeyBinding& binding : kTransportKeys)
    {
        if (binding.key != event.key() || binding.modifiers != modifiers)
            continue;
        FollowActiveDisplay();
        // A key acts only where its button would, as the display is now.
        OnPlayerChanged(GetPlayerWnd());
        if (!m_buttons[FastReverse]->isEnabled())
            return true;
        OnCommand(binding.command);
        return true;
    }
    return false;
}

bool CPlayerCtrlDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Qt hands a key that a control leaves unused to its parent, here one of the group boxes. Only
    // the page's own groups are served, not boxes nested deeper. Returning true ends the event, so
    // keyPressEvent doesn't run the same command a second time.
    if (event->type() == QEvent::KeyPress && qobject_cast<QGroupBox*>(watched) != nullptr &&
        watched->parent() == this && HandleTransportKey(*static_cast<QKeyEvent*>(event)))
    {
        event->accept();
        return true;
    }
    return CDialogWithTooltips::eventFilter(watched, event);
}

void CPlayerCtrlDlg::keyPressEvent(QKeyEvent* event)
{
    // Reached by keys that the page receives itself. Those that match no entry keep their usual
    // meaning in the base dialog.
    if (HandleTransportKey(*event))
    {
        event->accept();
        return;
    }
    CDialogWithTooltips::keyPressEvent(event);
}
