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
//   there) and encodes back to the same bytes, decoded from CP932;
// - otherwise its valid UTF-8 runs as they are and each other byte as a
//   visible escape \xNN (upper-case hex).
//
// In the two latter forms a backslash shows as \x5C, so that every backslash
// starts an escape. Two different components that are not valid UTF-8 thus
// never show alike: a CP932 text holds no escape but \x5C, an escaped text
// holds at least one escape of a byte from 0x80 up, and within each form the
// bytes can be read back from the text. (A component that is valid UTF-8 can
// still read like another one that decodes from CP932 to the same text.)
//
// Only for showing: the bytes stay what opens the file.
std::string DisplayName(std::string_view bytes);

}  // namespace zorvaku
