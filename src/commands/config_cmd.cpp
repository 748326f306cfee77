/*
 * Builds the `config` command, which changes single settings, shows the resolved configuration and
 * previews the headers of a cloud call. Settings are table driven: each row validates its argument
 * and returns a change, and runSetting applies that change to the loaded record and saves it. The
 * show and headers commands resolve the environment together with the config file and only print.
 * The callbacks keep references to the context, which must outlive the commands.
 */
#include "commands/config_cmd.hpp"

#include <functional>
#include <map>

#include "cloud/request.hpp"
#include "config/config.hpp"
#include "config/env_cache.hpp"
#include "output/document.hpp"
#include "support/format.hpp"
#include "support/stream.hpp"
#include "support/text.hpp"

namespace kestrova::commands {

namespace {

// What a `config set` argument changes in config.json, and the value its confirmation shows.
struct SettingChange {
    // Owns a copy of the checked value, because it runs later than the read step that made it.
    std::function<void(config::Config&)> apply;
    std::string shown;
};

// One `config set` subcommand. `read` checks the argument before anything is loaded;
// `confirmation` has one %s for the shown value and one for the file.
struct SettingCommand {
    std::string_view use;
    std::string_view shortDescription;
    std::string_view longDescription = {};
    // A plain function pointer, so a row's lambda cannot capture anything; what it learns from the
    // argument travels in the returned SettingChange.
    Result<SettingChange> (*read)(const std::string& argument);
    std::string_view confirmation;
};

// Static storage matters: the subcommands keep references to these rows after newConfigSetCmd
// returns. Designated initializers must follow the field order of SettingCommand, and adding a row
// is enough to add a subcommand.
const SettingCommand kSettingCommands[] = {
    {
        .use = "mode [local-first|cloud-first]",
        .shortDescription = "Set the default execution mode",
        .read = [](const std::string& mode) -> Result<SettingChange> {
            // An invalid mode ends the command here, before the config file is read or written.
            KESTROVA_TRY(config::ValidateMode(mode));
            return SettingChange{[mode](config::Config& record) { record.Mode = mode; }, mode};
        },
        .confirmation = "默认执行模式已更新为 %s\n配置文件：%s\n",
    },
    {
        .use = "output-path [path]",
        .shortDescription = "Set the local file output directory",
        .longDescription = "Set the local file output directory. Priority: --output-path flag > KESTROVA_OUTPUT_PATH "
                           "env > config > ~/.kestrova/temp",
        // Stored as typed: a tilde or relative path is expanded each time the folder is used.
        .read = [](const std::string& path) -> Result<SettingChange> {
            // No check is made at this point, so an empty argument is stored too.
            return SettingChange{[path](config::Config& record) { record.OutputPath = path; }, path};
        },
        .confirmation = "本地文件输出目录已更新为 %s\n配置文件：%s\n",
    },
    {
        .use = "update-check [on|off]",
        .shortDescription = "Enable or disable the automatic version update check",
        .longDescription = "Enable or disable the automatic version update check. Default: on. The "
                           "KESTROVA_DISABLE_UPDATE_CHECK env var overrides this setting.",
        .read = [](const std::string& toggle) -> Result<SettingChange> {
            // The stored field is the negative of what the user types: "off" gives disable = true,
            // and the label is then asked for !true and shows the off text.
            KESTROVA_TRY_ASSIGN(disable, parseUpdateCheckToggle(toggle));
            return SettingChange{[disable](config::Config& record) { record.DisableUpdateCheck = disable; },
                                 updateCheckStateLabel(!disable)};
        },
        .confirmation = "自动更新检查已%s\n配置文件：%s\n",
    },
};

// Load config.json (a broken file stops here, before anything is written), change one field,
// save the whole record, confirm.
Status runSetting(Context& ctx, const SettingCommand& setting, const std::string& argument) {
    // The order carries the guarantee: a bad argument or an unreadable config returns before
    // SaveConfig, and the confirmation is printed only once the save has succeeded.
    KESTROVA_TRY_ASSIGN(change, setting.read(argument));
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(ctx.env));
    KESTROVA_TRY_ASSIGN(record, config::LoadConfig(home));
    // The change touches one field of the record just loaded, so the other loaded settings are
    // carried into the saved file.
    change.apply(record);
    KESTROVA_TRY(config::SaveConfig(home, record));
    return writeText(*ctx.streams.out, textf(setting.confirmation, change.shown, config::ConfigFile(home)));
}

// Makes a subcommand from each table row. They share runSetting and differ only in the row they
// refer to.
std::unique_ptr<cli::Command> newConfigSetCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "set";
    cmd->shortDescription = "Set configuration values";
    for (const SettingCommand& setting : kSettingCommands) {
        auto sub = std::make_unique<cli::Command>();
        sub->use = setting.use;
        sub->shortDescription = setting.shortDescription;
        sub->longDescription = setting.longDescription;
        sub->args = cli::exactArgs(1);
        // `setting` is a reference to the table row itself, so capturing it by reference outlasts
        // the loop. args[0] exists because exactArgs(1) has already refused other counts.
        sub->run = [&ctx, &setting](cli::Command&, const std::vector<std::string>& args) {
            return runSetting(ctx, setting, args[0]);
        };
        cmd->addCommand(std::move(sub));
    }
    return cmd;
}

// Prints effective values and, for the key, endpoint and output path, the source each came from.
// The key goes through displaySecret and is not printed raw. The arguments must stay in the order
// of the %s fields in the format text.
Status runConfigShow(Context& ctx) {
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(ctx.env));
    KESTROVA_TRY_ASSIGN(resolved, config::ResolveConfig(ctx.env, home));
    // Loaded just for the time of the last environment check. Nothing is probed or refreshed here,
    // but a cache that fails to load fails the whole command.
    KESTROVA_TRY_ASSIGN(cache, config::LoadEnvCache(home));
    return writeText(*ctx.streams.out,
                     textf("当前配置\n- mode: %s\n- api_key: %s (%s)\n- endpoint: %s (%s)\n- output_path: %s (%s)\n"
                           "- credential_store: %s\n- update_check: %s\n- config_file: %s\n- env_cache: %s\n"
                           "- last_env_check: %s\n",
                           resolved.Mode, displaySecret(resolved.APIKey), resolved.APIKeySource, resolved.Endpoint,
                           resolved.EndpointSource, resolved.OutputPath, resolved.OutputPathSource,
                           resolved.CredentialStore, updateCheckStateLabel(!resolved.DisableUpdateCheck),
                           resolved.ConfigPath, resolved.EnvCachePath,
                           displayValueOrFallback(cache.CheckedAt, "never")));
}

std::unique_ptr<cli::Command> newConfigShowCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "show";
    cmd->shortDescription = "Show current configuration";
    cmd->run = [&ctx](cli::Command&, const std::vector<std::string>&) { return runConfigShow(ctx); };
    return cmd;
}

// The headers a cloud call would carry, in the order the text listing shows them.
constexpr std::string_view kPreviewHeaderOrder[] = {
    cloud::kHeaderAccept,  cloud::kHeaderContentType, cloud::kHeaderSurface,
    cloud::kHeaderRuntime, cloud::kHeaderTaskSource,  cloud::kHeaderVersion,
};

// Resolves the same header map for both outputs. The JSON form writes the map as it is, while the
// text form walks kPreviewHeaderOrder.
Status runConfigHeaders(Context& ctx, const cli::Command& cmd) {
    KESTROVA_TRY_ASSIGN(asJson, cmd.boolFlag("json"));
    const Environment& env = ctx.env;
    KESTROVA_TRY_ASSIGN(home, config::ResolveHomeDir(env));
    KESTROVA_TRY_ASSIGN(resolved, config::ResolveConfig(env, home));
    // The surface and runtime come from the resolved configuration, so the preview needs config
    // resolution to succeed first.
    const std::map<std::string, std::string> headers = cloud::PreviewHeaders(env, resolved.Surface, resolved.Runtime);

    std::ostream& out = *ctx.streams.out;
    // The same layout as capability documents, without update notices.
    if (asJson) {
        // The empty second argument takes the place of the notice hook, which keeps notices out of
        // this output.
        return output::DocumentWriter(out, {}).write(Value{{"config_file", resolved.ConfigPath}, {"headers", headers}});
    }
    std::string text = "本地请求 Header（未发送请求，不包含 Authorization）\n";
    for (std::string_view name : kPreviewHeaderOrder) {
        // A listed header that the map lacks is still printed, with an empty value. The reverse
        // does not hold: a header added to the map appears in the text listing only after it is
        // added to kPreviewHeaderOrder. The name is copied to a string because this map's find
        // takes its key type.
        auto found = headers.find(std::string(name));
        text += textf("- %s: %s\n", name, found == headers.end() ? std::string() : found->second);
    }
    text += textf("配置文件：%s\n", resolved.ConfigPath);
    return writeText(out, text);
}

std::unique_ptr<cli::Command> newConfigHeadersCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "headers";
    cmd->shortDescription = "Show locally resolved cloud request headers";
    cmd->longDescription =
        "Show locally resolved non-sensitive cloud request headers. This command does not send a request and never "
        "prints Authorization.";
    cmd->args = cli::noArgs();
    cmd->flags().addBool("json", false, "Output structured JSON");
    // The running command is passed along because runConfigHeaders reads the --json flag from it.
    cmd->run = [&ctx](cli::Command& self, const std::vector<std::string>&) { return runConfigHeaders(ctx, self); };
    return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> newConfigCmd(Context& ctx) {
    auto cmd = std::make_unique<cli::Command>();
    cmd->use = "config";
    cmd->shortDescription = "Manage kestrova-cli configuration";
    cmd->addCommand(newConfigSetCmd(ctx));
    cmd->addCommand(newConfigShowCmd(ctx));
    cmd->addCommand(newConfigHeadersCmd(ctx));
    return cmd;
}

// The result answers "disable?", so " ON " is trimmed, lowered and returns false, while "off"
// returns true. Callers can store it directly in DisableUpdateCheck.
Result<bool> parseUpdateCheckToggle(std::string_view value) {
    const std::string word = asciiLower(trimSpace(value));
    if (word == "on" || word == "1" || word == "true" || word == "enable" || word == "enabled") return false;
    if (word == "off" || word == "0" || word == "false" || word == "disable" || word == "disabled") return true;
    // Quotes the argument as typed, not the trimmed and lowered word.
    return fail(textf("invalid value %q: expected on or off", value));
}

// Takes the positive sense, so callers holding a disable flag must negate it first.
std::string updateCheckStateLabel(bool enabled) { return enabled ? "开启" : "关闭"; }

// The empty case is decided before masking, so an unset key reads differently from a masked one.
std::string displaySecret(std::string_view secret) {
    return secret.empty() ? "<not configured>" : config::MaskSecret(secret);
}

// Returns an owned copy, so the result does not depend on the lifetime of either view.
std::string displayValueOrFallback(std::string_view value, std::string_view fallback) {
    return std::string(value.empty() ? fallback : value);
}

}  // namespace kestrova::commands
