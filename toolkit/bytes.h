#pragma once

#include <string>
#include <string_view>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "fileops/words/catalogue.h"
#include "fileops/words/displayname.h"

namespace zorvaku {

// A byte string (a path, a file name) as text to show: see DisplayName. The
// bytes themselves are kept apart wherever the name is used again.
inline QString ShowBytes(std::string_view bytes)
{
    const std::string text = DisplayName(bytes);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text of the window, marked for the language catalogue, in the user's
// language (see Tr).
inline QString TrText(const char* original)
{
    return QString::fromUtf8(Tr(original));
}

// Text the user typed, as the bytes of a file name in the system's encoding.
inline std::string BytesOf(const QString& text)
{
    const QByteArray bytes = QFile::encodeName(text);
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace zorvaku
