// The replay runner of a fuzz harness, for builds without libFuzzer: runs LLVMFuzzerTestOneInput
// once for every file named on the command line and every regular file of every directory named
// there (in name order). The console texts of the program are discarded unless -v comes first;
// broken properties and sanitizer reports still reach standard error.
// Every input runs in a child process of its own. Exit status: 0 when every input ran through,
// 1 when one failed (all of them are listed), when no input was found or a file could not be read.
#include "fuzz_support.h"
#include "../test_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

bool read_bytes(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

void say(const std::string& text) {
    ssize_t ignored = ::write(2, text.data(), text.size());
    (void)ignored;
}

} // namespace

int main(int argc, char** argv) {
    bool verbose = argc > 1 && std::string(argv[1]) == "-v";
    int first = verbose ? 2 : 1;

    std::vector<std::filesystem::path> inputs;
    for (int i = first; i < argc; ++i) {
        std::filesystem::path arg = argv[i];
        std::error_code ec;
        if (std::filesystem::is_directory(arg, ec)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file()) files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else {
            inputs.push_back(arg);
        }
    }

    if (!verbose) {
        // The program writes its console texts through the stdio streams: point those at
        // /dev/null and leave descriptors 1 and 2 alone, so that the sanitizers' reports and our
        // own lines still reach the console.
        std::FILE* null_out = std::fopen("/dev/null", "w");
        std::FILE* null_err = std::fopen("/dev/null", "w");
        if (null_out && null_err) {
            std::fflush(stdout);
            std::fflush(stderr);
            stdout = null_out;
            stderr = null_err;
        }
    }

    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    // Each input runs in a child process, so that one failing input does not hide the others.
    std::size_t ran = 0;
    std::vector<std::string> failed;
    for (const auto& path : inputs) {
        std::vector<std::uint8_t> bytes;
        if (!read_bytes(path, bytes)) {
            say("cannot read " + path.string() + "\n");
            return 1;
        }
        if (verbose) say("replaying " + path.string() + "\n");
        std::fflush(stdout);
        std::fflush(stderr);
        pid_t pid = ::fork();
        if (pid < 0) {
            say("cannot fork\n");
            return 1;
        }
        if (pid == 0) {
            limit_address_space(4);
            fuzz::current_input() = path.string();
            static const std::uint8_t nothing = 0; // libFuzzer never passes a null pointer either
            LLVMFuzzerTestOneInput(bytes.empty() ? &nothing : bytes.data(), bytes.size());
            std::exit(0); // the leak check of the sanitizers runs here
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ++ran;
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::string how = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "exit " + std::to_string(WEXITSTATUS(status));
            failed.push_back(path.string() + " (" + how + ")");
        }
    }
    say("replayed " + std::to_string(ran) + " inputs, " + std::to_string(failed.size()) +
        " failed\n");
    for (const auto& f : failed) say("  failed: " + f + "\n");
    return ran == 0 || !failed.empty() ? 1 : 0;
}
