#include "commands/init.hpp"

#include <istream>
#include <ostream>

#include "commands/doctor.hpp"
#include "commands/setup_helpers.hpp"
#include "config/config.hpp"
#include "config/shell.hpp"
#include "local/admission/install_guide.hpp"
#include "local/probe/probe.hpp"
#include "support/format.hpp"
#include "support/fs.hpp"
#include "support/stream.hpp"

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
        KESTROVA_TRY_ASSIGN(value, cmd.stringFlag(name));
        options.*member = std::move(value);
    }
    KESTROVA_TRY_ASSIGN(yes, cmd.boolFlag("yes"));
    options.yes = yes;
    return options;
}

// The output folder: the --output-path value (stored in the record as typed, tilde and all)
// or the one the environment and config.json give.
Result<config::OutputPathChoice> chooseOutputDir(const Environment& env, const std::string& home,
                                                 const std::string& flagValue, config::Config& record) {
    if (flagValue.empty()) return config::ResolveOutputPath(env, home);
    KESTROVA_TRY_ASSIGN(path, config::expandUserPath(flagValue, home));
    record.OutputPath = flagValue;
    return config::OutputPathChoice{std::move(path), "flag"};
}

// One `init` run: the answers known so far and the record they go into.
struct InitRun {
    Context& context;
    std::string home;
    InitOptions options;
    config::Config record;

    Context& ctx() const { return context; }
    std::ostream& out() const { return *context.streams.out; }

    Result<config::EnvCache> probeTools() {
        local::probe::ToolProber prober(ctx().runner, ctx().env);
        return local::probe::refreshEnvCacheRenewingMemo(ctx(), home, prober);
    }

    // The common end of both flows, once every answer is known and the output folder exists.
    Status finish(const std::string& store, const std::string& apiKey, const std::string& endpoint,
                  const std::string& outputDir) {
        record.CredentialStore = store;
        if (!options.surface.empty()) record.Surface = options.surface;
        if (!options.runtime.empty()) record.Runtime = options.runtime;
        KESTROVA_TRY(applyCredentialStore(ctx(), home, store, apiKey, endpoint, record));
        return printInitSummary(out(), home, endpoint, outputDir, record);
    }
};

// Agents and scripts: every answer comes from the flags (or KESTROVA_API_KEY), nothing is asked.
Status runNonInteractive(InitRun& run) {
    const InitOptions& options = run.options;
    const std::string mode = options.mode.empty() ? std::string(config::kModeCloudFirst) : options.mode;
    KESTROVA_TRY(config::ValidateMode(mode));
    run.record.Mode = mode;

    KESTROVA_TRY_ASSIGN(cache, run.probeTools());
    KESTROVA_TRY(requireLocalFirstTools(mode, cache));

    std::string apiKey = options.apiKey;
    if (apiKey.empty()) apiKey = run.ctx().env.trimmed("KESTROVA_API_KEY");
    if (apiKey.empty()) return fail("--api-key 是必填参数（非交互模式下）");

    KESTROVA_TRY_ASSIGN(outputDir, chooseOutputDir(run.ctx().env, run.home, options.outputPath, run.record));
    // The store is checked before the folder is created, so a refused run leaves nothing behind.
    const std::string store = options.credentialStore.empty() ? "config" : options.credentialStore;
    KESTROVA_TRY(validateCredentialStore(store));
    KESTROVA_TRY(config::EnsureOutputDir(outputDir.Path));
    return run.finish(store, apiKey, options.endpoint, outputDir.Path);
}

// The flag's value when given (checked), else the user's choice.
Result<std::string> askMode(InitRun& run) {
    if (!run.options.mode.empty()) {
        KESTROVA_TRY(config::ValidateMode(run.options.mode));
        return run.options.mode;
    }
    return promptMode(*run.ctx().streams.in, run.out());
}

// Probes the tools and shows what is there; local-first cannot go on without ffmpeg and ffprobe.
Status reportLocalTools(InitRun& run, const std::string& mode) {
    KESTROVA_TRY_ASSIGN(cache, run.probeTools());
    KESTROVA_TRY(writeText(run.out(),
                           textf("本地依赖检查完成：\n%s\n缺失本地依赖清单：\n%s\n", renderLocalDependencyStatus(cache),
                                 renderMissingLocalDependencyInstallList(cache))));
    if (mode != config::kModeLocalFirst) return {};
    const auto missing = local::probe::MissingRequiredLocalDependencies(cache);
    if (missing.empty()) return {};
    KESTROVA_TRY(writeText(run.out(), "\n" + local::admission::InstallGuideText(missing) + "\n"));
    return fail("local-first 模式依赖缺失，请按上述指引安装后重试");
}

// The key from the flag, else asked for; typed at a terminal it is not echoed.
Result<std::string> askApiKey(InitRun& run) {
    KESTROVA_TRY(writeText(run.out(), textf("Kestrova API Key 获取地址：\n%s\n", config::kAPIKeyConsoleURL)));
    if (!run.options.apiKey.empty()) return run.options.apiKey;
    const IOStreams& io = run.ctx().streams;
    return promptRequired(*io.in, run.out(), "请输入 apikey：", io.inIsTerminal ? io.inFd : -1);
}

Result<std::string> askEndpoint(InitRun& run) {
    if (!run.options.endpoint.empty()) return run.options.endpoint;
    return promptLine(*run.ctx().streams.in, run.out(), "是否自定义 KESTROVA_ENDPOINT？可直接回车跳过：");
}

// Creates the output folder and says where it is and how to change it.
Result<std::string> prepareOutputDir(InitRun& run) {
    KESTROVA_TRY_ASSIGN(outputDir, chooseOutputDir(run.ctx().env, run.home, run.options.outputPath, run.record));
    // A store given on the command line is checked before the folder is created.
    if (!run.options.credentialStore.empty()) KESTROVA_TRY(validateCredentialStore(run.options.credentialStore));
    KESTROVA_TRY(config::EnsureOutputDir(outputDir.Path));
    KESTROVA_TRY(writeText(
        run.out(), textf("本地文件输出目录：%s（来源：%s，可通过 %s 或 --output-path 覆盖；默认 %s）\n", outputDir.Path,
                         outputDir.Source, "KESTROVA_OUTPUT_PATH", config::DefaultOutputPath(run.home))));
    return std::move(outputDir.Path);
}

Result<std::string> askCredentialStore(InitRun& run) {
    if (!run.options.credentialStore.empty()) return run.options.credentialStore;
    return promptCredentialStore(*run.ctx().streams.in, run.out());
}

Status runInteractive(InitRun& run) {
    KESTROVA_TRY_ASSIGN(mode, askMode(run));
    run.record.Mode = mode;
    KESTROVA_TRY(reportLocalTools(run, mode));
    KESTROVA_TRY_ASSIGN(apiKey, askApiKey(run));
    KESTROVA_TRY_ASSIGN(endpoint, askEndpoint(run));
    KESTROVA_TRY_ASSIGN(outputDir, prepareOutputDir(run));
    KESTROVA_TRY_ASSIGN(store, askCredentialStore(run));
    return run.finish(store, apiKey, endpoint, outputDir);
}

Status runInit(Context& ctx, const cli::Command& cmd) {
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(ctx.env));
    KESTROVA_TRY(config::EnsureConfigDir(home));
    // The loaded record is the base of the saved one, so settings init does not ask about stay.
    KESTROVA_TRY_ASSIGN(record, config::LoadConfig(home));
    KESTROVA_TRY_ASSIGN(options, readInitOptions(cmd));
    InitRun run{ctx, std::move(home), std::move(options), std::move(record)};
    return run.options.yes ? runNonInteractive(run) : runInteractive(run);
}

}  // namespace

std::unique_ptr<cli::Command> newInitCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "init";
    cmd->shortDescription = "Initialize kestrova-cli configuration";
    cmd->longDescription = kInitLongDescription;
    cli::FlagSet& flags = cmd->flags();
    flags.addString("mode", "", "执行模式：local-first 或 cloud-first");
    flags.addString("api-key", "", "Kestrova API Key");
    flags.addString("endpoint", "", "自定义 KESTROVA_ENDPOINT");
    flags.addString("output-path", "",
                    "本地文件输出目录（默认 ~/.kestrova/temp，可通过 KESTROVA_OUTPUT_PATH 环境变量覆盖）");
    flags.addString("surface", "", "请求来源环境变量 KESTROVA_SURFACE（默认 cli；如 skill、plugin）");
    flags.addString("runtime", "", "运行时环境变量 KESTROVA_RUNTIME（如 vesprin、claude、cursor）");
    flags.addString("credential-store", "", "凭据保存方式：config、shell 或 export");
    flags.addBool("yes", false, "非交互模式，跳过所有确认提示（Agent 友好）");
    cmd->run = [&ctx](cli::Command& self, const std::vector<std::string>&) { return runInit(ctx, self); };
    return cmd;
}

Status applyCredentialStore(Context& ctx, const std::string& home, const std::string& store, const std::string& apiKey,
                            const std::string& endpoint, config::Config& record) {
    std::ostream& out = *ctx.streams.out;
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
        const std::string profile = config::DetectShellProfile(ctx.env, home);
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
