#include "fileops/words/catalogue.h"

#include <clocale>
#include <cstdlib>
#include <cstring>

#include <libintl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

// glibc's count of catalogue changes: raised, it has gettext forget the
// translations it looked up before (the documented way to switch languages
// in a running program).
extern "C" int _nl_msg_cat_cntr;

#include "fileops/system/paths.h"

namespace zorvaku {

namespace {

constexpr const char* Domain = "zorvaku";

// The catalogue in use; "" for the originals. Set before any text is made,
// and again only by tests between their cases.
std::string& Language()
{
    // Never destroyed: texts may be made on the way out of the process.
    static std::string& language = *new std::string;
    return language;
}

// "en_US.UTF-8@euro" without its codeset and modifier: "en_US".
std::string WithoutCodeset(std::string_view locale)
{
    return std::string(locale.substr(0, locale.find_first_of(".@")));
}

bool IsC(std::string_view locale)
{
    const std::string name = WithoutCodeset(locale);
    return name.empty() || name == "C" || name == "POSIX";
}

// Where the program's catalogues lie: locale/ beside the program in the
// build tree (its tests one level down), ../share/locale of an installed one.
std::string CatalogueDirectory()
{
    const std::string directory = ProgramDirectory();
    if (directory.empty())
        return {};
    for (const char* relative : {"locale", "../locale", "../share/locale", "../../share/locale"}) {
        struct stat status;
        const std::string candidate = directory + relative;
        if (::stat(candidate.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return candidate;
    }
    return {};
}

}  // namespace

std::string CatalogueFor(const std::function<const char*(const char*)>& getenv,
    const std::function<bool(const std::string& language)>& catalogueExists)
{
    std::string locale;
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = getenv(variable);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (IsC(locale))
        return {};
    const char* languages = getenv("LANGUAGE");
    std::string list = languages && *languages ? languages : locale;
    for (std::size_t from = 0; from <= list.size();) {
        std::size_t to = list.find(':', from);
        if (to == std::string::npos)
            to = list.size();
        const std::string wanted = WithoutCodeset(std::string_view(list).substr(from, to - from));
        from = to + 1;
        if (IsC(wanted))
            continue;
        const std::string language = wanted.substr(0, wanted.find('_'));
        if (language == "ja")
            return {};
        if (catalogueExists(wanted))
            return wanted;
        if (catalogueExists(language))
            return language;
    }
    return "en";
}

void ChooseLanguage()
{
    const std::string directory = CatalogueDirectory();
    const std::string language = CatalogueFor([](const char* name) { return std::getenv(name); },
        [&](const std::string& candidate) {
            const std::string file = directory + "/" + candidate + "/LC_MESSAGES/" + Domain + ".mo";
            return !directory.empty() && ::access(file.c_str(), R_OK) == 0;
        });
    UseCatalogue(language, directory);
}

void UseCatalogue(const std::string& language, const std::string& directory)
{
    Language() = language;
    if (language.empty())
        return;
    ::bindtextdomain(Domain, directory.c_str());
    ::bind_textdomain_codeset(Domain, "UTF-8");  // whatever the character set of the locale
    // gettext reads LANGUAGE, where the messages locale is not C: so the
    // catalogue chosen is read whether or not its locale is generated here.
    ::setenv("LANGUAGE", language.c_str(), 1);
    if (const char* messages = std::setlocale(LC_MESSAGES, nullptr); !messages || IsC(messages))
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    ++_nl_msg_cat_cntr;
}

const std::string& CatalogueLanguage()
{
    return Language();
}

const char* Tr(const char* original)
{
    return Language().empty() ? original : ::dgettext(Domain, original);
}

const char* TrN(const char* original, unsigned long n)
{
    return Language().empty() ? original : ::dngettext(Domain, original, original, n);
}

std::string Fill(std::string_view text, std::initializer_list<std::string_view> arguments)
{
    std::string filled;
    filled.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size()) {
            const char next = text[i + 1];
            if (next == '%') {
                filled += '%';
                ++i;
                continue;
            }
            const auto index = static_cast<std::size_t>(next - '1');
            if (next >= '1' && next <= '9' && index < arguments.size()) {
                filled += arguments.begin()[index];
                ++i;
                continue;
            }
        }
        filled += text[i];
    }
    return filled;
}

}  // namespace zorvaku
