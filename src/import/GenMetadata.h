#pragma once

#include <QString>

namespace ostrel {

// The prompt and negative prompt of an Automatic1111-style parameter block. Pure.
namespace GenMetadata {
QString a1111Positive(const QString& text);
QString a1111Negative(const QString& text);
// Whether the text is a parameter block at all (a line starting "Steps:", or the text starting with
// its settings line).
bool isParameterBlock(const QString& text);
} // namespace GenMetadata

} // namespace ostrel
