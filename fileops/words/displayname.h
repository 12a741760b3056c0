#pragma once

#include <string>
#include <string_view>

namespace zorvaku {

// The text, in UTF-8, that shows a file name or path given as the bytes the
// file system holds. Each component between slashes is shown on its own:
//
// - valid UTF-8 as it is;
// - otherwise, when the whole component is valid CP932 (the code page of
//   names written on Japanese Windows, met in archives and on disks from
//   there) and encodes back to the same bytes, decoded from CP932, after
//   the marker \[CP932];
// - otherwise its valid UTF-8 runs as they are and each other byte as a
//   visible escape \xNN (upper-case hex).
//
// In every form a backslash shows as \x5C, so that every other backslash
// starts an escape or the marker, and a control byte or DEL (a newline, a
// tab, which would break a line or show nothing) as its escape. No two
// different components thus ever show alike: a valid UTF-8 component shows no backslash but in \x5C, a
// CP932 one starts with the marker, an escaped one holds an escape of a
// byte from 0x80 up and no marker, and within each form the bytes can be
// read back from the text.
//
// Only for showing: the bytes stay what opens the file.
std::string DisplayName(std::string_view bytes);

// Whether byte shows as an escape in every form: a control byte or DEL,
// which would break a line or show nothing, and the backslash, which opens
// every escape. A name of ASCII bytes none of which is shown escaped is its
// own text.
constexpr bool ShownEscaped(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F || byte == '\\';
}

}  // namespace zorvaku
