// Fuzz target for the run record's reader, which reads whatever lies under a
// record's name: it must never crash, read past its input or hang, and
// whatever it takes for a record must be written back to the same facts.
// The input is read as it is, and again with a right check sum after it, so
// that the fields behind the check sum are tried too.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fileops/recordtext.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const std::string& record : {text, zorvaku::WithCheckSum(text)}) {
        if (const auto contents = zorvaku::ParseRecord(record)) {
            if (zorvaku::ParseRecord(zorvaku::RecordText(*contents)) != contents)
                std::abort();
        }
    }
    return 0;
}
