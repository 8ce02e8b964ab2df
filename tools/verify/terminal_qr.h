// A QR code drawn in a terminal with half-block characters, two module rows per text line.
#pragma once

#include <string>

// Empty when the text cannot be encoded.
std::string terminalQr(const std::string& Text);
