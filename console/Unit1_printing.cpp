// "打印": the window's picture on one page of the printer the operator picks.
#include "Unit1.h"

#include "print_geometry.h"

void TForm1::Button9Click() {
    if (!PrintDialog1.Execute())
        return;
    // The port box would print as a drop-down; the picture shows its name in a plain box.
    Edit3.SetVisible(true);
    Edit3.SetText(ComboBox1.Text());
    const QImage image = GetFormImage();
    Edit3.SetVisible(false);

    // A printer that fails raises here and the error box reports it; the window is as it was.
    TPrinter* printer = Printer();
    printer->BeginDoc();
    const int dpiX = printer->PixelsPerInchX();
    const int dpiY = printer->PixelsPerInchY();
    printer->StretchDraw(printRect(image.width(), image.height(), dpiX, dpiY), image);
    printer->EndDoc();
    audit->printed();
}
