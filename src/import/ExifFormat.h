#pragma once

#include <QString>

namespace ostrel {

// The fixed wording of the numbers in the camera summary. Pure.
namespace ExifFormat {
QString number(double value);
QString shutter(double seconds);
QString focalLength(double millimetres);
} // namespace ExifFormat

} // namespace ostrel
