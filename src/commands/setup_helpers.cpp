#include "commands/setup_helpers.hpp"

#include <istream>
#include <utility>
#include <vector>

#include "support/format.hpp"
#include "support/shell_quote.hpp"
#include "support/stream.hpp"
#include "support/terminal.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

namespace {

struct Choice {
    std::string_view answer;
    std::string_view value;
};

// Lists the options once, then asks until one of the answers is given.
Result<std::string> promptChoice(std::istream& in, std::ostream& out, std::string_view options,
                                 std::string_view question, const std::vector<Choice>& choices,
                                 std::string_view invalidNotice) {
    KESTROVA_TRY(writeText(out, options));
    while (true) {
        auto answer = promptLine(in, out, question);
        if (!answer) return answer;
        for (const Choice& choice : choices) {
            if (*answer == choice.answer) return std::string(choice.value);
        }
        KESTROVA_TRY(writeText(out, invalidNotice));
    }
}

}  // namespace

Result<std::string> promptLine(std::istream& in, std::ostream& out, std::string_view message) {
    KESTROVA_TRY(writeText(out, message));
    std::string line;
    // getline fails only when nothing at all could be read: a last line without a line feed
    // still counts as an answer.
    if (!std::getline(in, line)) return fail("EOF");
    return std::string(trimSpace(line));
}

Result<std::string> promptRequired(std::istream& in, std::ostream& out, std::string_view message, int secretFd) {
    const TerminalEchoOff noEcho(secretFd);
    while (true) {
        auto answer = promptLine(in, out, message);
        // The terminal did not show the typed line feed either.
        if (noEcho.active()) {
            KESTROVA_TRY(writeText(out, "\n"));
        }
        if (!answer || !answer->empty()) return answer;
        KESTROVA_TRY(writeText(out, "输入不能为空，请重试。\n"));
    }
}

Result<std::string> promptMode(std::istream& in, std::ostream& out) {
    return promptChoice(in, out,
                        "请选择默认执行模式：\n"
                        "1. local-first  本地模式优先，本地工具异常调用 cloud 工具\n"
                        "2. cloud-first  云端模式优先，云端不可用时再尝试本地能力\n",
                        "请输入选项 [1/2]: ", {{"1", "local-first"}, {"2", "cloud-first"}},
                        "无效选项，请输入 1 或 2。\n");
}

Result<std::string> promptCredentialStore(std::istream& in, std::ostream& out) {
    return promptChoice(in, out,
                        "请选择 API Key 保存方式：\n"
                        "1. 写入 ~/.kestrova/config.json\n"
                        "2. 追加到 shell 配置文件（~/.zshrc / ~/.bashrc）\n"
                        "3. 仅输出 export 命令，由我手动执行\n",
                        "请输入选项 [1/2/3]: ", {{"1", "config"}, {"2", "shell"}, {"3", "export"}},
                        "无效选项，请输入 1、2 或 3。\n");
}

Status validateCredentialStore(std::string_view store) {
    if (store == "config" || store == "shell" || store == "export") return {};
    return fail(textf("credential-store 仅支持 config、shell 或 export，当前值：%s", escapeText(store)));
}

std::string formatExportLines(std::string_view apiKey, std::string_view endpoint, std::string_view surface,
                              std::string_view runtime) {
    const std::pair<std::string_view, std::string_view> variables[] = {
        {"KESTROVA_API_KEY", apiKey},
        {"KESTROVA_ENDPOINT", endpoint},
        {"KESTROVA_SURFACE", surface},
        {"KESTROVA_RUNTIME", runtime},
    };
    std::vector<std::string> lines;
    for (const auto& [name, value] : variables) {
        // The API key line is always written, so the block always sets the key.
        if (value.empty() && name != "KESTROVA_API_KEY") continue;
        lines.push_back("export " + std::string(name) + "=" + shellQuote(value));
    }
    return join(lines, "\n");
}

}  // namespace kestrova::commands
