// The chart as a picture file's bytes: PNG, or SVG for a name ending in .svg.
#pragma once

#include <string>

class QWidget;

// The file name with ".png" added when it ends in neither .png nor .svg.
std::string chartImagePath(const std::string& Chosen);
// The bytes of Path's picture of Widget as it is on screen; empty when it cannot be made.
std::string chartImageBytes(QWidget& Widget, const std::string& Path);
