#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zorvaku {

// The language catalogue: every text a person meets is written in the code
// as the window says it in Japanese (the program's own language), marked
// with Tr, and shown in the user's language through a gettext catalogue of
// the text domain "zorvaku", one file per language (po/LANGUAGE.po, built
// into LANGUAGE/LC_MESSAGES/zorvaku.mo). Under Japanese, and under the C or
// POSIX locale or none at all, no catalogue is read: every text is the
// original, byte for byte.

// The catalogue to read, of those catalogueExists says are there, for a
// process whose environment getenv reads, as Qt's QLocale and gettext read
// it: the messages locale is the first that is set of LC_ALL, LC_MESSAGES
// and LANG; LANGUAGE, a list like "de:en", counts where it is set and that
// locale is not C. The first language of the list with a catalogue of its
// own wins (of "pt_BR", the catalogue pt_BR, else pt). Returns "" for the
// originals: under C, POSIX, no locale, or Japanese coming first. A
// language that has no catalogue of its own reads English ("en").
std::string CatalogueFor(const std::function<const char*(const char*)>& getenv,
    const std::function<bool(const std::string& language)>& catalogueExists);

// Chooses the catalogue of this process from its environment (see
// CatalogueFor), among those in the directory of catalogues beside the
// program (LOCALEDIR/.. of an installed program, also of one in
// libexec/zorvaku/, or locale/ of the build tree). Call it once, before any text is made, and after the window
// system has set the process's locale (Qt does when its application is
// made): the catalogue is read whether or not the user's locale is
// generated on this machine, for which the messages locale is set to
// C.UTF-8 where it is C.
void ChooseLanguage();

// Reads the catalogue language from directory from now on; "" reads none,
// and every text is the original. For tests, and for ChooseLanguage.
void UseCatalogue(const std::string& language, const std::string& directory);

// The catalogue's language now; "" for the originals.
const std::string& CatalogueLanguage();

// The text original, a Japanese text marked for the catalogue, in the
// user's language. The result lives as long as the process.
const char* Tr(const char* original);
// The same for a text about a count n, which other languages say in their
// own plural forms (Japanese has none: original serves every n).
const char* TrN(const char* original, unsigned long n);
// Marks a text for the catalogue where it is written, to be passed
// through Tr where it is used.
constexpr const char* TrLater(const char* original)
{
    return original;
}

// text with its placeholders %1 to %9 filled with arguments, in whatever
// order the language puts them; "%%" is one "%". A placeholder with no
// argument stays as it is.
std::string Fill(std::string_view text, std::initializer_list<std::string_view> arguments);

}  // namespace zorvaku
