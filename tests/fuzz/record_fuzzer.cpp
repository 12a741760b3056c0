// Fuzz target for the run record's reader, which reads whatever lies under a
// record's name: it must never crash, read past its input or hang, and
// whatever it takes for a record must be the text it would write itself,
// byte for byte (a record of the layout before, the same facts). The input
// is read as it is, and again with a right check sum after it, so that the
// fields behind the check sum are tried too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fileops/record/recordtext.h"
#include "tests/testsupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& record : {text, zorvaku::test::Signed(text)}) {
        const auto contents = zorvaku::ParseRecord(record);
        if (!contents)
            continue;
        const std::string again = zorvaku::RecordText(*contents);
        const bool earlierLayout = record.find("\nformat: zorvaku-run-record 3\n") != std::string::npos;
        if (earlierLayout ? zorvaku::ParseRecord(again) != contents : again != record)
            std::abort();
    }
    return 0;
}
