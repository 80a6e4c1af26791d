#include "tests/support/xterm_cat.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ksv::testing {

using namespace std::chrono_literals;

XtermCat::XtermCat(std::filesystem::path file, const std::string& title) : file_(std::move(file)) {
    ChildOptions options;
    options.pipeStandardInput = true;
    options.environment = {{"LC_ALL", "C.UTF-8"}, {"LANG", "C.UTF-8"}};
    const std::string readyMark = file_.string() + ".ready";
    xterm_ = std::make_unique<ChildProcess>(
        "/usr/bin/xterm",
        std::vector<std::string>{"-T", title, "-geometry", "120x10+0+100", "-e", "sh", "-c",
                                 "stty -echo -icanon min 1; echo ready > " + readyMark + "; exec cat > " + file_.string()},
        options);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::exists(readyMark) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    if (!std::filesystem::exists(readyMark)) return;
    ChildProcess focus("/usr/bin/xdotool", {"search", "--sync", "--name", title, "windowfocus", "--sync"});
    ready_ = focus.Wait().exitCode == 0;
}

std::string XtermCat::Typed() const {
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t XtermCat::TypedBytes() const {
    std::error_code error;
    const auto size = std::filesystem::file_size(file_, error);
    return error ? 0 : static_cast<size_t>(size);
}

}  // namespace ksv::testing
