// Fuzzes the reader of checksum files, which reads whatever a sender put
// beside the pieces. Besides running clean under the sanitizers, what it
// trusts must have the shape it promises: a digest of the algorithm's
// length in lowercase hexadecimal, and nothing trusted that does not
// name the file.
//
// Input: one byte choosing the algorithm and whether the text is a
// listing, then the text.

#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fileops/checks/checksumfile.h"

using namespace zorvaku;

namespace {

void Check(bool holds)
{
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const HashAlgorithm algorithms[] = {HashAlgorithm::Md5, HashAlgorithm::Sha256, HashAlgorithm::Sha512};
    const HashAlgorithm algorithm = algorithms[data[0] % 3];
    const bool listing = (data[0] & 4) != 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = "data.bin";
    const ChecksumFile read = ReadChecksumText(text, algorithm, {&name, 1}, listing ? std::string() : name);
    if (read.state == ChecksumFile::State::Found) {
        const std::size_t length = algorithm == HashAlgorithm::Md5 ? 32 : algorithm == HashAlgorithm::Sha256 ? 64 : 128;
        Check(read.digests.size() == 1 && read.digests.count(name) == 1);
        const std::string& digest = read.digests.at(name);
        Check(digest.size() == length);
        for (const char c : digest)
            Check((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
        // The name it was read for is in the text, unless a digest stands
        // alone on a line of a checksum file named after it.
        bool digestAlone = false;
        for (std::size_t at = 0; at <= text.size();) {
            const std::size_t end = std::min(text.find('\n', at), text.size());
            std::string line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            digestAlone = digestAlone
                || (line.size() == length && line.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos);
            at = end + 1;
        }
        Check(text.find("data.bin") != std::string::npos || (!listing && digestAlone));
    }
    return 0;
}
