// The printer the print dialog chose: one job, one page, a bitmap stretched into a rectangle.
#pragma once

#include "Graphics.h"

#include <QImage>
#include <memory>
#include <stdexcept>

class QPainter;
class QPrinter;

class TPrinter {
public:
    TPrinter();
    ~TPrinter();
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    // Starts a job without a name on the chosen printer and opens its page; raises EPrinter when
    // a job is running or the printer cannot start one, and then nothing has begun.
    void BeginDoc();
    // Hands the page over; raises EPrinter when it could not be (a PDF file left incomplete, by
    // a full disk say, is removed), and the job is over either way.
    void EndDoc();
    bool Printing() const { return painter != nullptr; }

    // Dots per inch across and down (LOGPIXELSX, LOGPIXELSY).
    int PixelsPerInchX() const;
    int PixelsPerInchY() const;

    // Draws Image scaled into Rect, in dots from the corner of the printable area.
    void StretchDraw(const TRect& Rect, const QImage& Image);

    // What the print dialog sets up: the printer, its file when printing to PDF, its resolution.
    // A new object after each job: hold it only until the next job begins.
    QPrinter& device() { return *printer; }

private:
    // The same settings on a printer object that has never printed: Qt's PDF writer keeps a
    // write failure for good, and every later job of the object would write nothing.
    void renew();

    std::unique_ptr<QPrinter> printer;
    std::unique_ptr<QPainter> painter;
};

class EPrinter : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The one printer object of the program.
TPrinter* Printer();
