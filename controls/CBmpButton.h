// A push button whose face is one cell of a picture strip chosen by the
// button's state, with optional text and border, and a press/release
// notification to its owner. The strip comes from the button's user.
#pragma once

#include <QPixmap>
#include <QPushButton>
#include <QRect>

#include <cstdint>
#include <memory>
#include <vector>

// The description of a bitmap button: nineteen 32-bit fields, 76 bytes.
// Colours are 0x00BBGGRR values.
struct BmpButtonInfo
{
    uint32_t bitmapId = 0;   // the strip's resource id (low 16 bits)
    int32_t cellWidth = 0;   // width of one image of the strip
    int32_t cellHeight = 0;  // height of one image; 0 = the width
    int32_t normalImage = 0; // image indexes by state
    int32_t pressedImage = 0;
    int32_t focusedImage = 0;
    int32_t disabledImage = 0;
    int32_t forcedImage = 0;    // drawn whatever the state; kFollowState = none
    uint32_t notifyMessage = 0; // sent to the owner on press and release; 0 = none
    uint32_t maskColour = 0;    // transparent colour of the strip
    int32_t centreImage = 0;    // non-zero: centre the image
    int32_t border = 0;         // non-zero: draw a border
    int32_t flatBorder = 0;     // non-zero: one-pixel frame instead of a 3-D edge
    int32_t showText = 0;       // non-zero: draw the button's text
    int32_t noBackground = 0;   // non-zero: leave the background alone
    uint32_t textFormat = 0;    // text flags (kText... below)
    uint32_t textColour = 0;
    int32_t textLeft = 0; // text rectangle's left edge
    int32_t textTop = 0;  // its top; negative counts up from the bottom

    static constexpr int32_t kFollowState = 0xFFFFFF;
    // Text flags, as the descriptions carry them.
    static constexpr uint32_t kTextCentre = 0x1;
    static constexpr uint32_t kTextRight = 0x2;
    static constexpr uint32_t kTextVCentre = 0x4;
    static constexpr uint32_t kTextBottom = 0x8;
    static constexpr uint32_t kTextWordBreak = 0x10;
    static constexpr uint32_t kTextSingleLine = 0x20;
};
static_assert(sizeof(BmpButtonInfo) == 76);

class CBmpButton : public QPushButton
{
    Q_OBJECT
public:
    explicit CBmpButton(QWidget* parent = nullptr);
    ~CBmpButton() override;

    // Copies the description (forced image reset to kFollowState) and cuts
    // `strip` into cells. False when the strip is missing; the button then
    // draws only its background and border.
    bool SetButtonInfo(const BmpButtonInfo& info, const QPixmap& strip);
    // Replaces the description by an all-zero one.
    virtual void ResetInfo();
    // Draws image `index` whatever the state; kFollowState returns to the
    // state's image. Repaints when it changed.
    bool SetForcedImage(int32_t index);
    const BmpButtonInfo& Info() const { return *m_info; }

    // The id the notifications carry.
    void SetControlId(int id) { m_controlId = id; }
    int ControlId() const { return m_controlId; }

    // Image index for a state; the forced image wins.
    static int32_t ImageIndex(const BmpButtonInfo& info, bool pressed, bool focused, bool disabled);
    // Top-left of the image in an item of `itemSize`.
    static QPoint ImagePosition(const BmpButtonInfo& info, QSize itemSize);
    // The text rectangle in the item rectangle.
    static QRect TextRect(const BmpButtonInfo& info, const QRect& item);
    static QColor ColourFromRef(uint32_t ref);

signals:
    // `message` is the description's notify message; `down` 1 on the press,
    // 0 on the release. Emitted synchronously.
    void Notify(uint32_t message, int controlId, int down);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::unique_ptr<BmpButtonInfo> m_info;
    std::unique_ptr<std::vector<QPixmap>> m_images; // none until a description is set
    int m_controlId = 0;
};
