#include "commands/init.hpp"

#include <istream>
#include <ostream>

#include "commands/doctor.hpp"
#include "commands/envelope.hpp"
#include "commands/setup_helpers.hpp"
#include "config/config.hpp"
#include "config/envcheck.hpp"
#include "config/install_guide.hpp"
#include "config/shell.hpp"
#include "support/context.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/process.hpp"

namespace kestrova::commands {

namespace {

const char* const kInitLongDescription =
    "Initialize kestrova-cli configuration.\n"
    "\n"
    "Supports both interactive and non-interactive modes.\n"
    "For non-interactive (agent-friendly) usage, pass all required flags:\n"
    "\n"
    "  kestrova-cli init --mode cloud-first --api-key <key> --runtime <runtime> --surface cli --yes\n"
    "  kestrova-cli init --mode local-first --api-key <key> --endpoint <url> --output-path ~/kestrova-output "
    "--runtime <runtime> --surface cli --credential-store config --yes";

// The flags of one `init` run.
struct InitOptions {
    std::string mode;
    std::string apiKey;
    std::string endpoint;
    std::string outputPath;
    std::string surface;
    std::string runtime;
    std::string credentialStore;
    bool yes = false;
};

Result<InitOptions> readInitOptions(const cli::Command& cmd) {
    InitOptions options;
    const std::pair<const char*, std::string InitOptions::*> stringFlags[] = {
        {"mode", &InitOptions::mode},
        {"api-key", &InitOptions::apiKey},
        {"endpoint", &InitOptions::endpoint},
        {"output-path", &InitOptions::outputPath},
        {"surface", &InitOptions::surface},
        {"runtime", &InitOptions::runtime},
        {"credential-store", &InitOptions::credentialStore},
    };
    for (const auto& [name, member] : stringFlags) {
        auto value = cmd.stringFlag(name);
        if (!value) return fail(value.error());
        options.*member = std::move(*value);
    }
    auto yes = cmd.boolFlag("yes");
    if (!yes) return fail(yes.error());
    options.yes = *yes;
    return options;
}

// The output folder: the --output-path value (stored in the record as typed, tilde and all)
// or the one the environment and config.json give.
Result<config::OutputPathChoice> chooseOutputDir(const std::string& home, const std::string& flagValue,
                                                 config::Config& record) {
    if (flagValue.empty()) return config::ResolveOutputPath(home);
    auto path = config::expandUserPath(flagValue, home);
    if (!path) return fail(path.error());
    record.OutputPath = flagValue;
    return config::OutputPathChoice{std::move(*path), "flag"};
}

// The common end of both flows, once every answer is known and the output folder exists.
Status finishInit(std::ostream& out, const std::string& home, const InitOptions& options, const std::string& store,
                  const std::string& apiKey, const std::string& endpoint, const std::string& outputDir,
                  config::Config& record) {
    record.CredentialStore = store;
    if (!options.surface.empty()) record.Surface = options.surface;
    if (!options.runtime.empty()) record.Runtime = options.runtime;
    if (auto applied = applyCredentialStore(out, home, store, apiKey, endpoint, record); !applied) return applied;
    return printInitSummary(out, home, endpoint, outputDir, record);
}

// Agents and scripts: every answer comes from the flags (or KESTROVA_API_KEY), nothing is asked.
Status runNonInteractive(std::ostream& out, const std::string& home, const InitOptions& options,
                         config::ToolProber& prober, config::Config& record) {
    const std::string mode = options.mode.empty() ? std::string(config::kModeCloudFirst) : options.mode;
    if (auto valid = config::ValidateMode(mode); !valid) return valid;
    record.Mode = mode;

    auto cache = config::RefreshEnvCache(home, prober);
    if (!cache) return fail(cache.error());
    if (auto ready = requireLocalFirstTools(mode, *cache); !ready) return ready;

    std::string apiKey = options.apiKey;
    if (apiKey.empty()) apiKey = currentProcessEnvironment().trimmed("KESTROVA_API_KEY");
    if (apiKey.empty()) return fail("--api-key 是必填参数（非交互模式下）");

    auto outputDir = chooseOutputDir(home, options.outputPath, record);
    if (!outputDir) return fail(outputDir.error());
    // The store is checked before the folder is created, so a refused run leaves nothing behind.
    const std::string store = options.credentialStore.empty() ? "config" : options.credentialStore;
    if (auto valid = validateCredentialStore(store); !valid) return valid;
    if (auto made = config::EnsureOutputDir(outputDir->Path); !made) return made;

    return finishInit(out, home, options, store, apiKey, options.endpoint, outputDir->Path, record);
}

Status runInteractive(const cli::IOStreams& io, const std::string& home, const InitOptions& options,
                      config::ToolProber& prober, config::Config& record) {
    std::istream& in = *io.in;
    std::ostream& out = *io.out;
    std::string mode = options.mode;
    if (!mode.empty()) {
        if (auto valid = config::ValidateMode(mode); !valid) return valid;
    } else {
        auto chosen = promptMode(in, out);
        if (!chosen) return fail(chosen.error());
        mode = std::move(*chosen);
    }
    record.Mode = mode;

    auto cache = config::RefreshEnvCache(home, prober);
    if (!cache) return fail(cache.error());
    if (auto written = writeText(out, textf("本地依赖检查完成：\n%s\n缺失本地依赖清单：\n%s\n",
                                            renderLocalDependencyStatus(*cache),
                                            renderMissingLocalDependencyInstallList(*cache)));
        !written) {
        return written;
    }
    if (mode == config::kModeLocalFirst) {
        if (auto missing = config::MissingRequiredLocalDependencies(*cache); !missing.empty()) {
            if (auto written = writeText(out, "\n" + config::InstallGuideText(missing) + "\n"); !written) {
                return written;
            }
            return fail("local-first 模式依赖缺失，请按上述指引安装后重试");
        }
    }

    if (auto written = writeText(out, textf("Kestrova API Key 获取地址：\n%s\n", config::kAPIKeyConsoleURL));
        !written) {
        return written;
    }
    std::string apiKey = options.apiKey;
    if (apiKey.empty()) {
        // The key is a secret: typed at a terminal it is not echoed.
        auto answer = promptRequired(in, out, "请输入 apikey：", io.inIsTerminal ? io.inFd : -1);
        if (!answer) return fail(answer.error());
        apiKey = std::move(*answer);
    }
    std::string endpoint = options.endpoint;
    if (endpoint.empty()) {
        auto answer = promptLine(in, out, "是否自定义 KESTROVA_ENDPOINT？可直接回车跳过：");
        if (!answer) return fail(answer.error());
        endpoint = std::move(*answer);
    }

    auto outputDir = chooseOutputDir(home, options.outputPath, record);
    if (!outputDir) return fail(outputDir.error());
    // A store given on the command line is checked before the folder is created.
    if (!options.credentialStore.empty()) {
        if (auto valid = validateCredentialStore(options.credentialStore); !valid) return valid;
    }
    if (auto made = config::EnsureOutputDir(outputDir->Path); !made) return made;
    if (auto written = writeText(out, textf("本地文件输出目录：%s（来源：%s，可通过 %s 或 --output-path 覆盖；默认 %s）\n",
                                            outputDir->Path, outputDir->Source, "KESTROVA_OUTPUT_PATH",
                                            config::DefaultOutputPath(home)));
        !written) {
        return written;
    }

    std::string store = options.credentialStore;
    if (store.empty()) {
        auto answer = promptCredentialStore(in, out);
        if (!answer) return fail(answer.error());
        store = std::move(*answer);
    }
    return finishInit(out, home, options, store, apiKey, endpoint, outputDir->Path, record);
}

Status runInit(cli::Command& cmd, ProcessRunner& runner) {
    auto home = config::ResolveHomeDir();
    if (!home) return fail(home.error());
    if (auto made = config::EnsureConfigDir(*home); !made) return made;
    // The loaded record is the base of the saved one, so settings init does not ask about stay.
    auto record = config::LoadConfig(*home);
    if (!record) return fail(record.error());
    auto options = readInitOptions(cmd);
    if (!options) return fail(options.error());

    const Environment env = currentProcessEnvironment();
    config::ToolProber prober(runner, env);
    cli::IOStreams& io = cmd.io();
    if (options->yes) return runNonInteractive(*io.out, *home, *options, prober, *record);
    return runInteractive(io, *home, *options, prober, *record);
}

}  // namespace

std::unique_ptr<cli::Command> newInitCmd(ProcessRunner& runner) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "init";
    cmd->shortDescription = "Initialize kestrova-cli configuration";
    cmd->longDescription = kInitLongDescription;
    cli::FlagSet& flags = cmd->flags();
    flags.addString("mode", "", "执行模式：local-first 或 cloud-first");
    flags.addString("api-key", "", "Kestrova API Key");
    flags.addString("endpoint", "", "自定义 KESTROVA_ENDPOINT");
    flags.addString("output-path", "", "本地文件输出目录（默认 ~/.kestrova/temp，可通过 KESTROVA_OUTPUT_PATH 环境变量覆盖）");
    flags.addString("surface", "", "请求来源环境变量 KESTROVA_SURFACE（默认 cli；如 skill、plugin）");
    flags.addString("runtime", "", "运行时环境变量 KESTROVA_RUNTIME（如 vesprin、claude、cursor）");
    flags.addString("credential-store", "", "凭据保存方式：config、shell 或 export");
    flags.addBool("yes", false, "非交互模式，跳过所有确认提示（Agent 友好）");
    cmd->run = [&runner](cli::Command& self, const std::vector<std::string>&) { return runInit(self, runner); };
    return cmd;
}

Status applyCredentialStore(std::ostream& out, const std::string& home, const std::string& store,
                            const std::string& apiKey, const std::string& endpoint, config::Config& record) {
    if (store == "config") {
        record.APIKey = apiKey;
        record.Endpoint = endpoint;
        return config::SaveConfig(home, record);
    }

    // shell and export keep the key out of config.json. The key is handed over first and the
    // record saved after, so a failure never drops a stored key without the new one in place.
    record.APIKey.clear();
    record.Endpoint.clear();
    const std::string exportLines = formatExportLines(apiKey, endpoint, record.Surface, record.Runtime);
    if (store == "shell") {
        const std::string profile = config::DetectShellProfile(home);
        // A profile created here holds the API key, so only its owner may read it.
        if (auto appended = appendFile(profile, "\n# kestrova-cli credentials\n" + exportLines + "\n", 0600);
            !appended) {
            return appended;
        }
        if (auto saved = config::SaveConfig(home, record); !saved) return saved;
        return writeText(out, textf("已写入 shell 配置文件：%s\n", profile));
    }
    if (auto written = writeText(out, "请手动执行以下命令：\n" + exportLines + "\n"); !written) return written;
    return config::SaveConfig(home, record);
}

Status printInitSummary(std::ostream& out, const std::string& home, const std::string& endpoint,
                        const std::string& outputDir, const config::Config& record) {
    std::string text = "初始化完成\n";
    text += textf("- 默认模式：%s\n", record.Mode);
    text += textf("- API Key：已配置（%s）\n", record.CredentialStore);
    text += endpoint.empty() ? textf("- KESTROVA_ENDPOINT：默认值（%s）\n", config::kDefaultEndpoint)
                             : textf("- KESTROVA_ENDPOINT：%s\n", endpoint);
    text += textf("- 配置文件：%s\n", config::ConfigFile(home));
    text += textf("- 环境缓存：%s\n", config::EnvCacheFile(home));
    text += textf("- 本地文件输出目录：%s（可通过 %s 覆盖）\n", outputDir, "KESTROVA_OUTPUT_PATH");
    if (!record.Surface.empty()) text += textf("- KESTROVA_SURFACE：%s\n", record.Surface);
    if (!record.Runtime.empty()) text += textf("- KESTROVA_RUNTIME：%s\n", record.Runtime);
    return writeText(out, text);
}

}  // namespace kestrova::commands
