// Printing the picture of a display on one page: the picture in a frame,
// as large as the page allows, with a caption band beneath it.
#pragma once

#include <QString>

class QImage;
class QPainter;
class QPrinter;
class QRect;
class QWidget;

// What the printer reports about its page, as the resolution rule below
// reads it.
struct SPrinterMode
{
    bool present = false;  // a mode was reported at all
    int printQuality = 0;  // dots per inch when positive; -4 high, -3 medium, ... otherwise
    int paperWidth = 0;    // tenths of a millimetre, 0 when not given
    int paperSize = 0;     // paper-size code (1 Letter, 9 A4, ...)
    int orientation = 1;   // 2 landscape
    int horzPixels = 0;    // printable pixels across
    int vertPixels = 0;    // printable pixels down
};

// Width and height of a paper-size code, and whether in inches (else mm);
// false for a code the table does not hold (1 to 47 and 50 to 68 are).
bool PaperSizeOf(int code, double& width, double& height, bool& inches);

// The printer's resolution in dots per inch: 300 without a mode; the print
// quality when positive; else pixels across (down in landscape) per inch of
// the paper's width, rounded up to whole hundreds; when that is 0, 1200 for
// the high-quality code, 600 for the medium one and 300 otherwise.
int GetPrinterResolution(const SPrinterMode& mode);

// Draws the page into `page` (device units). On a printer the frame keeps
// a margin of 5 % of the page height; `scale` 0 counts as 1. `dpiY` is the
// device's vertical resolution (it sizes the caption's font). Without a
// picture only the background is drawn.
void DrawPrintPage(QPainter& painter, const QRect& page, double scale, const QImage* image, const QString& caption,
                   bool onPrinter, int dpiY);

// Prints one page on `printer` (document name: the caption). False when the
// document could not be started.
bool PrintImageOn(QPrinter& printer, const QImage& image, const QString& caption);

enum class EPrintOutcome
{
    Printed,
    Cancelled,   // the operator closed the print dialog
    NoPrinter,   // no default printer (the operator has been told)
    Failed,      // the document could not be started
};

// With `useDefaultPrinter` clear, asks for the printer with the print
// dialog; set, prints at once on the default printer, or says "There is no
// default printer in system!" when there is none. GUI thread only.
EPrintOutcome PrintImage(QWidget* parent, const QImage& image, const QString& caption, bool useDefaultPrinter,
                         QString (*translate)(const char*) = nullptr);
