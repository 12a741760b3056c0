#include "fileops/checks/checksum.h"

#include <cerrno>
#include <new>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "fileops/copy/copier.h"
#include "fileops/copy/interruption.h"
#include "fileops/system/systemcalls.h"

namespace zorvaku {

namespace {

// Hexadecimal digits in a digest of algorithm.
std::size_t HexLength(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return 32;
    case HashAlgorithm::Sha256: return 64;
    case HashAlgorithm::Sha512: return 128;
    }
    return 0;
}

const EVP_MD* Method(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return EVP_md5();
    case HashAlgorithm::Sha256: return EVP_sha256();
    case HashAlgorithm::Sha512: return EVP_sha512();
    }
    return nullptr;
}

bool IsHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string Lowercase(std::string_view hex)
{
    std::string lower(hex);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The name of an escaped line ("\" first): "\\" is a backslash and "\n" a
// newline; anything else after a backslash makes no name.
std::optional<std::string> Unescaped(std::string_view name)
{
    std::string plain;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] != '\\') {
            plain += name[i];
        } else if (i + 1 < name.size() && (name[i + 1] == '\\' || name[i + 1] == 'n')) {
            plain += name[++i] == 'n' ? '\n' : '\\';
        } else {
            return std::nullopt;
        }
    }
    return plain;
}

ChecksumFile Untrusted(ChecksumFile::Why why, int err = 0)
{
    ChecksumFile file;
    file.state = ChecksumFile::State::Ignored;
    file.why = why;
    file.err = err;
    return file;
}

// Reads the checksum file at path without blocking and without trusting
// it: its bytes, or why it is not read.
ChecksumFile ReadChecksumFile(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return Untrusted(ChecksumFile::Why::Unreadable, errno);
    ChecksumFile result;
    struct stat status;
    if (::fstat(fd, &status) != 0) {
        result = Untrusted(ChecksumFile::Why::Unreadable, errno);
    } else if (!S_ISREG(status.st_mode)) {
        result = Untrusted(ChecksumFile::Why::NotRegular);
    } else if (static_cast<std::uint64_t>(status.st_size) > ChecksumFileLimit) {
        result = Untrusted(ChecksumFile::Why::TooLarge);
    } else {
        // Read up to one byte past the limit: a file that grew since fstat is as big.
        text.resize(ChecksumFileLimit + 1);
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                result = Untrusted(ChecksumFile::Why::Unreadable, errno);
                break;
            }
            if (n == 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        text.resize(got);
        if (result.state == ChecksumFile::State::None && got > ChecksumFileLimit)
            result = Untrusted(ChecksumFile::Why::TooLarge);
    }
    ::close(fd);
    return result;
}

}  // namespace

const char* AlgorithmName(HashAlgorithm algorithm)
{
    switch (algorithm) {
    case HashAlgorithm::Md5: return "md5";
    case HashAlgorithm::Sha256: return "sha256";
    case HashAlgorithm::Sha512: return "sha512";
    }
    return "";
}

ChecksumFile ReadChecksumText(std::string_view text, HashAlgorithm algorithm, const std::string& name, bool listing)
{
    const std::size_t hex = HexLength(algorithm);
    std::optional<std::string> digest;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const bool escaped = line[0] == '\\';
        if (escaped)
            line.remove_prefix(1);
        if (line.size() < hex)
            return Untrusted(ChecksumFile::Why::Malformed);
        for (std::size_t i = 0; i < hex; ++i) {
            if (!IsHex(line[i]))
                return Untrusted(ChecksumFile::Why::Malformed);
        }
        std::optional<std::string> named;
        if (line.size() == hex) {
            // A digest alone names the file whose name the checksum file bears.
            if (listing || escaped)
                return Untrusted(ChecksumFile::Why::Malformed);
            named = name;
        } else {
            if (line.size() < hex + 3 || line[hex] != ' ' || (line[hex + 1] != ' ' && line[hex + 1] != '*'))
                return Untrusted(ChecksumFile::Why::Malformed);
            const std::string_view field = line.substr(hex + 2);
            named = escaped ? Unescaped(field) : std::optional<std::string>(std::string(field));
            if (!named)
                return Untrusted(ChecksumFile::Why::Malformed);
            if (named->starts_with("./"))
                named->erase(0, 2);
        }
        if (*named != name) {
            if (!listing)
                return Untrusted(ChecksumFile::Why::OtherFiles);
            continue;
        }
        const std::string lower = Lowercase(line.substr(0, hex));
        if (digest && *digest != lower)
            return Untrusted(ChecksumFile::Why::Malformed);  // two digests for one file: neither is trusted
        digest = lower;
    }
    ChecksumFile file;
    if (digest) {
        file.state = ChecksumFile::State::Found;
        file.digest = std::move(*digest);
    } else if (!listing) {
        return Untrusted(ChecksumFile::Why::Malformed);  // NAME.sha256 that names nothing
    }
    file.algorithm = algorithm;
    return file;
}

ChecksumFile FindChecksum(const std::string& directory, const std::string& name)
{
    struct Candidate {
        std::string file;
        HashAlgorithm algorithm;
        bool listing;
    };
    const Candidate candidates[] = {
        {name + ".sha512", HashAlgorithm::Sha512, false},
        {name + ".sha256", HashAlgorithm::Sha256, false},
        {"SHA512SUMS", HashAlgorithm::Sha512, true},
        {"SHA256SUMS", HashAlgorithm::Sha256, true},
        {name + ".md5", HashAlgorithm::Md5, false},
    };
    std::optional<ChecksumFile> firstIgnored;
    for (const Candidate& candidate : candidates) {
        const std::string path = directory + candidate.file;
        struct stat status;
        if (::lstat(path.c_str(), &status) != 0)
            continue;
        std::string text;
        ChecksumFile found = ReadChecksumFile(path, text);
        if (found.state == ChecksumFile::State::None)
            found = ReadChecksumText(text, candidate.algorithm, name, candidate.listing);
        found.path = path;
        found.algorithm = candidate.algorithm;
        if (found.state == ChecksumFile::State::Found)
            return found;
        if (found.state == ChecksumFile::State::Ignored && !firstIgnored)
            firstIgnored = std::move(found);
    }
    return firstIgnored ? *firstIgnored : ChecksumFile{};
}

ChecksumFile ChecksumOfPieces(const RestoreCheck& check, std::span<const std::string> pieces)
{
    if (pieces.empty() || (check.kind != RestoreCheck::Kind::Whole && check.kind != RestoreCheck::Kind::Interrupted))
        return {};
    const std::string& first = pieces.front();
    const std::size_t slash = first.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : first.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? first : first.substr(slash + 1);
    if (name.size() < 2 || name[0] != '0')
        return {};
    return FindChecksum(directory, name.substr(1));
}

struct ContentHash::Context {
    EVP_MD_CTX* context = nullptr;
    ~Context() { EVP_MD_CTX_free(context); }
};

ContentHash::ContentHash(HashAlgorithm algorithm)
    : context_(std::make_unique<Context>())
{
    context_->context = EVP_MD_CTX_new();
    if (!context_->context || EVP_DigestInit_ex(context_->context, Method(algorithm), nullptr) != 1)
        throw std::bad_alloc();
}

ContentHash::~ContentHash() = default;

void ContentHash::Add(std::span<const char> bytes)
{
    if (!bytes.empty())
        EVP_DigestUpdate(context_->context, bytes.data(), bytes.size());
}

JoinContentCheck::JoinContentCheck(const ChecksumFile& checksum, const std::string& firstPiece, const std::string& output)
    : checksum_(checksum), output_(output)
{
    if (checksum.state != ChecksumFile::State::Found)
        return;
    hash_.emplace(checksum.algorithm);
    watch_.bytes = [this](std::span<const char> bytes) { hash_->Add(bytes); };
    const auto first = IdentityAt(firstPiece, true);
    watch_.outputPrefix = first && first == IdentityAt(output, true);
}

bool JoinContentCheck::Verify()
{
    if (!hash_)
        return false;
    if (hash_->HexDigest() != checksum_.digest) {
        OperationError differs(Operation::Join, Action::Read, output_, Fault::ContentDiffers, checksum_.path);
        differs.SetAlgorithm(AlgorithmName(checksum_.algorithm));
        throw differs;
    }
    return true;
}

std::string ContentHash::HexDigest()
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_->context, digest, &length);
    static constexpr char Digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        hex += Digits[digest[i] >> 4];
        hex += Digits[digest[i] & 15];
    }
    return hex;
}

std::string DigestOfFiles(std::span<const std::string> paths, HashAlgorithm algorithm, Operation operation,
    const ProgressFn& progress)
{
    ContentHash hash(algorithm);
    std::uint64_t total = 0;
    for (const std::string& path : paths) {
        struct stat status;
        if (::stat(path.c_str(), &status) == 0)
            total += static_cast<std::uint64_t>(status.st_size);
    }
    ProgressMeter meter(progress, total);
    ReadStream source;
    source.OpenEach(std::vector<std::string>(paths.begin(), paths.end()), operation, std::nullopt);
    for (std::size_t i = 0; i < paths.size(); ++i) {
        source.NextFile();
        meter.StartFile(paths[i]);
        for (std::span<const char> bytes; !(bytes = source.Next()).empty();) {
            StopIfRequested(operation, source.Name());
            hash.Add(bytes);
            meter.Add(bytes.size());
        }
    }
    source.Close();
    meter.Finish();
    return hash.HexDigest();
}

}  // namespace zorvaku
