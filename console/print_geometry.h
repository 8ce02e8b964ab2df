// Where the window's picture lands on the printed page.
#pragma once

#include "Graphics.h"

// The picture's rectangle in printer dots, from the corner of the printable area: 2 cm in from
// its left and top edges, each image pixel taken as 1/96 inch across and down.
TRect printRect(int imageWidth, int imageHeight, int dpiX, int dpiY);
