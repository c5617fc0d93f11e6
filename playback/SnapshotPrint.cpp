// One-page printing of a display's picture.
#include "playback/SnapshotPrint.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include <cmath>

namespace
{

// Sizes stay in the unit they are listed in, so width and height mean nothing until inches has
// been read; no conversion happens in the table or its lookup.
struct SPaper
{
    int code;
    double width;
    double height;
    bool inches;
};

// The platform's paper-size codes, as its documentation lists them.
constexpr SPaper kPapers[] = {
    {1, 8.5, 11, true},      {2, 8.5, 11, true},      {3, 11, 17, true},       {4, 17, 11, true},
    {5, 8.5, 14, true},      {6, 5.5, 8.5, true},     {7, 7.25, 10.5, true},   {8, 297, 420, false},
    {9, 210, 297, false},    {10, 210, 297, false},   {11, 148, 210, false},   {12, 250, 354, false},
    {13, 182, 257, false},   {14, 8.5, 13, true},     {15, 215, 275, false},   {16, 10, 14, true},
    {17, 11, 17, true},      {18, 8.5, 11, true},     {19, 3.875, 8.875, true}, {20, 4.125, 9.5, true},
    {21, 4.5, 10.375, true}, {22, 4.276, 11, true},   {23, 5, 11.5, true},     {24, 17, 22, true},
    {25, 22, 34, true},      {26, 34, 44, true},      {27, 110, 220, false},   {28, 162, 229, false},
    {29, 324, 458, false},   {30, 229, 324, false},   {31, 114, 162, false},   {32, 114, 229, false},
    {33, 250, 353, false},   {34, 176, 250, false},   {35, 176, 125, false},   {36, 110, 230, false},
    {37, 3.875, 7.5, true},  {38, 3.625, 6.5, true},  {39, 14.875, 11, true},  {40, 8.5, 12, true},
    {41, 8.5, 13, true},     {42, 250, 353, false},   {43, 100, 148, false},   {44, 9, 11, true},
    {45, 10, 11, true},      {46, 15, 11, true},      {47, 220, 220, false},   {50, 9.275, 12, true},
    {51, 9.275, 15, true},   {52, 11.69, 18, true},   {53, 9.27, 12.69, true}, {54, 8.275, 11, true},
    {55, 210, 297, false},   {56, 9.275, 12, true},   {57, 227, 356, false},   {58, 305, 487, false},
    {59, 8.5, 12.69, true},  {60, 210, 330, false},   {61, 148, 210, false},   {62, 182, 257, false},
    {63, 322, 445, false},   {64, 174, 235, false},   {65, 201, 276, false},   {66, 420, 594, false},
    {67, 297, 420, false},   {68, 322, 445, false},
};
// Codes 1 to 47 and 50 to 68 make 47 + 19 = 66 rows. Only the row count is checked, so a mistyped
// or repeated code still compiles.
static_assert(sizeof kPapers / sizeof kPapers[0] == 66, "66 paper sizes");

constexpr int kDefaultResolution = 300;
constexpr int kHighQuality = -4;
constexpr int kMediumQuality = -3;

} // namespace

// Searches by code rather than by index, because the codes have a gap at 48 and 49. On a miss the
// three outputs are left untouched, so the caller has to initialise them.
bool PaperSizeOf(int code, double& width, double& height, bool& inches)
{
    for (const SPaper& p : kPapers)
        if (p.code == code)
        {
            width = p.width;
            height = p.height;
            inches = p.inches;
            return true;
        }
    return false;
}

// Works out a value from the pixels first and then picks by priority. For example, paperWidth 2100
// gives 210 mm, and 4800 pixels across make 4800 * 25.4 / 210 = 580.6, which becomes 600.
int GetPrinterResolution(const SPrinterMode& mode)
{
    if (!mode.present)
        return kDefaultResolution;
    int widthMm = mode.paperWidth / 10;
    // Without a reported width the paper code supplies one, cut to whole millimetres: Letter is
    // 8.5 * 25.4 = 215.9, so 215. An unknown code leaves 0, which the division below has to avoid.
    if (mode.paperWidth == 0)
    {
        double width = 0, height = 0;
        bool inches = false;
        if (PaperSizeOf(mode.paperSize, width, height, inches))
            widthMm = static_cast<int>(inches ? width * 25.4 : width);
    }
    const int pixels = mode.orientation == 2 ? mode.vertPixels : mode.horzPixels;
    const double dpi = widthMm != 0 ? pixels * 25.4 / widthMm : 0.0;
    // The small subtraction keeps rounding noise from lifting an exact multiple to the next
    // hundred: 6000 pixels on 254 mm stay at 600. A dpi of 0 still yields 0, which means that
    // nothing could be derived.
    const int rounded = static_cast<int>(std::ceil(dpi / 100.0 - 1e-9)) * 100;
    if (mode.printQuality > 0)
        return mode.printQuality;
    if (rounded != 0)
        return rounded;
    // The negative quality codes count only here, after the pixel calculation has given nothing.
    if (mode.printQuality == kHighQuality)
        return 1200;
    if (mode.printQuality == kMediumQuality)
        return 600;
    return kDefaultResolution;
}

// Narrows the page step by step: page, frame inside the margin, inner area less the caption band,
// then the largest rectangle with the picture's proportions.
void DrawPrintPage(QPainter& painter, const QRect& page, double scale, const QImage* image, const QString& caption,
                   bool onPrinter, int dpiY)
{
    painter.fillRect(page, onPrinter ? QColor(Qt::white) : QApplication::palette().color(QPalette::Button));
    if (image == nullptr || image->isNull())
        return;
    if (scale == 0)
        scale = 1.0;
    // The margin comes from the height but applies to all four sides. A printer page of 2000 x
    // 3000 loses 150 on each side, leaving a frame of 1700 x 2700.
    const double margin = onPrinter ? page.height() * 0.05 : 0.0;
    const QRect frame(static_cast<int>(page.left() + margin), static_cast<int>(page.top() + margin),
                      static_cast<int>(page.width() - 2 * margin), static_cast<int>(page.height() - 2 * margin));
    // The caption's share is taken off before the picture is fitted, so even a picture of full
    // height leaves room for it. A frame of 1700 x 2700 gives a band of 135 and an inner area of
    // 1680 x 2545.
    const double band = frame.height() * 0.05;
    const QRectF inner(frame.left() + 10, frame.top() + 10, frame.width() - 20, frame.height() - 20 - band);

    // Fits to the width first and falls back to the height if that is too tall. In 1680 x 2545, a
    // 1600 x 1200 picture becomes 1680 x 1260, while a 1200 x 2400 one would need 3360 and so
    // becomes 1272.5 x 2545. Small pictures are enlarged too.
    double w = inner.width();
    double h = w * image->height() / image->width();
    if (h > inner.height())
    {
        h = inner.height();
        w = h * image->width() / image->height();
    }
    const QRectF target(inner.left() + (inner.width() - w) / 2, inner.top() + (inner.height() - h) / 2, w, h);
    const QRectF captionBand(target.left(), target.bottom(), w, band);

    // The painter belongs to the caller, so its pen, brush, font and hints are put back at the
    // end.
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frame);
    // 10 points on the paper: the painter draws in device pixels, so the
    // page scale (which maps 1/300-inch units onto them) has no part in it.
    QFont font(QStringLiteral("Tahoma"));
    // At 600 dots per inch this gives 83 pixels. The lower bound of 1 is there because QFont
    // rejects a pixel size of 0.
    font.setPixelSize(std::max(1, static_cast<int>(std::floor(10.0 * dpiY / 72.0))));
    painter.setFont(font);
    painter.drawText(captionBand, Qt::AlignHCenter | Qt::AlignBottom, caption);
    painter.drawImage(target, *image);
    painter.restore();
}

bool PrintImageOn(QPrinter& printer, const QImage& image, const QString& caption)
{
    // The name has to be set before begin(), which starts the print job.
    printer.setDocName(caption);
    // Keeps the origin at the printable area, which the page rectangle starting at 0, 0 below
    // relies on.
    printer.setFullPage(false);
    SPrinterMode mode;
    mode.present = true;
    mode.printQuality = printer.resolution();
    const int dpi = GetPrinterResolution(mode);
    const double scale = 300.0 / (dpi < 1 ? 300 : dpi);
    QPainter painter;
    if (!painter.begin(&printer))
        return false;
    // The painter draws in device pixels, which the scale turns the page's
    // 1/300-inch units into.
    const QRect page(0, 0, printer.width(), printer.height());
    DrawPrintPage(painter, page, scale, &image, caption, true, printer.logicalDpiY());
    // A failure while closing the document is reported as false as well.
    return painter.end();
}

EPrintOutcome PrintImage(QWidget* parent, const QImage& image, const QString& caption, bool useDefaultPrinter,
                         QString (*translate)(const char*))
{
    // Without a translate function the English texts are shown as they are.
    auto tr = [translate](const char* text) { return translate ? translate(text) : QString::fromUtf8(text); };
    if (useDefaultPrinter)
    {
        const QPrinterInfo info = QPrinterInfo::defaultPrinter();
        if (info.isNull())
        {
            QApplication::beep();
            QMessageBox box(QMessageBox::Critical, tr("Error"), tr("There is no default printer in system!"),
                            QMessageBox::Ok, parent);
            box.setWindowFlag(Qt::WindowStaysOnTopHint);
            box.exec();
            return EPrintOutcome::NoPrinter;
        }
        QPrinter printer(info, QPrinter::HighResolution);
        return PrintImageOn(printer, image, caption) ? EPrintOutcome::Printed : EPrintOutcome::Failed;
    }
    QPrinter printer(QPrinter::HighResolution);
    QPrintDialog dialog(&printer, parent);
    // The job is a single page, so choices of selection, range or current page would have nothing
    // to act on.
    dialog.setOption(QAbstractPrintDialog::PrintSelection, false);
    dialog.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dialog.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    // The dialog stores the operator's choices in the printer object, so printing has to wait
    // until it was accepted.
    if (dialog.exec() != QDialog::Accepted)
        return EPrintOutcome::Cancelled;
    return PrintImageOn(printer, image, caption) ? EPrintOutcome::Printed : EPrintOutcome::Failed;
}
