#include "fileops/words/displayname.h"

#include <algorithm>
#include <cerrno>
#include <optional>

#include <iconv.h>

namespace zorvaku {

namespace {

// Length of the valid UTF-8 sequence at the start of bytes, 0 when there is
// none: no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t Utf8SequenceAt(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const auto continuation = [&](std::size_t i) { return i < bytes.size() && (byte(i) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return continuation(1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (!continuation(1) || !continuation(2))
            return 0;
        if ((lead == 0xE0 && byte(1) < 0xA0) || (lead == 0xED && byte(1) > 0x9F))
            return 0;  // overlong, or a surrogate
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (!continuation(1) || !continuation(2) || !continuation(3))
            return 0;
        if ((lead == 0xF0 && byte(1) < 0x90) || (lead == 0xF4 && byte(1) > 0x8F))
            return 0;  // overlong, or past U+10FFFF
        return 4;
    }
    return 0;
}

bool IsUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = Utf8SequenceAt(bytes.substr(i));
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

// A conversion of the C library's iconv, one per thread, since a conversion
// descriptor holds state and may not be shared.
class Converter {
public:
    Converter(const char* to, const char* from)
        : cd_(::iconv_open(to, from))
    {
    }
    ~Converter()
    {
        if (cd_ != reinterpret_cast<iconv_t>(-1))
            ::iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // bytes converted whole, or nothing when any of them is not valid in the
    // source encoding or has no form in the target one.
    std::optional<std::string> Convert(std::string_view bytes)
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1))
            return std::nullopt;
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::string out(bytes.size() * 4 + 16, '\0');
        char* in = const_cast<char*>(bytes.data());
        std::size_t inLeft = bytes.size();
        char* at = out.data();
        std::size_t outLeft = out.size();
        if (::iconv(cd_, &in, &inLeft, &at, &outLeft) == static_cast<std::size_t>(-1) || inLeft != 0)
            return std::nullopt;
        out.resize(out.size() - outLeft);
        return out;
    }

private:
    iconv_t cd_;
};

void AppendEscape(std::string& text, unsigned char byte)
{
    static constexpr char Hex[] = "0123456789ABCDEF";
    text += "\\x";
    text += Hex[byte >> 4];
    text += Hex[byte & 0x0F];
}

// component, valid CP932 that reads back to the same bytes, decoded; nothing otherwise.
std::optional<std::string> FromCp932(std::string_view component)
{
    thread_local Converter decode("UTF-8", "CP932");
    thread_local Converter encode("CP932", "UTF-8");
    const std::optional<std::string> text = decode.Convert(component);
    // CP932 gives some characters two codes (NEC's and IBM's rows); only the
    // code that reads back keeps two names apart.
    if (!text || encode.Convert(*text) != component)
        return std::nullopt;
    return text;
}

// The text before a component decoded from CP932.
constexpr std::string_view Cp932Marker = "\\[CP932]";

// Appends text, valid UTF-8, with the bytes ShownEscaped as escapes.
void AppendShown(std::string& shown, std::string_view text)
{
    for (const char c : text) {
        if (ShownEscaped(static_cast<unsigned char>(c)))
            AppendEscape(shown, static_cast<unsigned char>(c));
        else
            shown += c;
    }
}

std::string ShowComponent(std::string_view component)
{
    std::string text;
    if (IsUtf8(component)) {
        AppendShown(text, component);
        return text;
    }
    if (const std::optional<std::string> decoded = FromCp932(component)) {
        text = Cp932Marker;
        AppendShown(text, *decoded);
        return text;
    }
    // Its valid UTF-8 characters as UTF-8 is shown, every other byte escaped.
    for (std::size_t i = 0; i < component.size();) {
        const std::size_t length = Utf8SequenceAt(component.substr(i));
        if (length == 0)
            AppendEscape(text, static_cast<unsigned char>(component[i++]));
        else
            AppendShown(text, component.substr(i, length));
        i += length;
    }
    return text;
}

}  // namespace

std::string DisplayName(std::string_view bytes)
{
    if (std::none_of(bytes.begin(), bytes.end(), [](char c) { return ShownEscaped(static_cast<unsigned char>(c)); })
        && IsUtf8(bytes))
        return std::string(bytes);  // the common case
    // No byte of a CP932 or UTF-8 multi-byte character is a slash, so the
    // components can be cut apart before they are decoded.
    std::string text;
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = bytes.find('/', start);
        text += ShowComponent(bytes.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos)
            return text;
        text += '/';
        start = slash + 1;
    }
}

}  // namespace zorvaku
