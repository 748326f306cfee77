/*
 * Produces the completion scripts for bash, zsh, fish and PowerShell by filling placeholders in
 * four fixed templates. All four follow one protocol: run the program with the request command,
 * the words before the cursor and the current word, then read candidate lines followed by a final
 * ":<number>" line. That number is a set of bits that steer the shell: 1 yields no candidates, 4
 * turns off the file name fallback, and 16 asks for directories where a script handles it. An
 * answer without a valid last line is dropped, so a failing program offers nothing.
 */
#include "cli/internal.hpp"
#include "support/text.hpp"

// The scripts pass the words of the command line to the program as separate arguments and
// never evaluate them, so completing a line cannot run what is typed on it.

namespace kestrova::cli {

namespace {

// @NAME@: the program; @FUNC@: the name as a function-name part; @REQUEST@: __complete or
// __completeNoDesc.
std::string fillScript(std::string_view script, const std::string& name, bool descriptions) {
    // For "my-tool" the function part becomes "my_tool", giving `__my_tool_complete` in the fish
    // and PowerShell scripts. The bash and zsh templates use only @NAME@, so the second
    // replacement leaves them unchanged.
    std::string func = name;
    for (char& c : func) {
        if (c == '-' || c == ':') c = '_';
    }
    std::string out = replaceAll(std::string(script), "@NAME@", name);
    out = replaceAll(std::move(out), "@FUNC@", func);
    // The two request names are the only difference between a script with descriptions and one
    // without.
    return replaceAll(std::move(out), "@REQUEST@",
                      descriptions ? kCompleteRequestCommand : kCompleteRequestNoDescCommand);
}

// The named raw-string delimiter is needed because the script itself contains a parenthesis
// followed by a quote. For an answer ending in ":6", bits 2 and 4 suppress the space after the
// word and the file fallback. A single match is inserted as the bare name, since anything in
// COMPREPLY may land on the command line; descriptions appear only when several names match. At 80
// columns, an entry longer than 78 characters is cut to 76 plus "…)", which makes 78.
constexpr std::string_view kBashScript = R"BASH(
# Asks "@NAME@ @REQUEST@" for the candidates of the word under the cursor; its answer is one
# candidate per line ("name<TAB>description") and a last line ":<directive>".
__start_@NAME@()
{
    local cur prev words cword split
    COMPREPLY=()
    if declare -F _init_completion >/dev/null 2>&1; then
        _init_completion -n =: || return
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
        cur=${COMP_WORDS[COMP_CWORD]}
    fi

    local program=${words[0]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    local -a args=("${words[@]:1:cword-1}")
    local out
    out=$("$program" @REQUEST@ "${args[@]}" "$cur" 2>/dev/null) || return
    local -a lines
    mapfile -t lines <<<"$out"
    local last=${lines[${#lines[@]}-1]}
    [[ $last =~ ^:[0-9]+$ ]] || return
    local directive=${last#:}
    unset 'lines[${#lines[@]}-1]'

    # A flag value typed as --name=value: the shell replaces only the part after "=".
    [[ $cur == -*=* ]] && cur=${cur#*=}

    (( directive & 1 )) && return
    (( directive & 2 )) && compopt -o nospace 2>/dev/null
    (( directive & 32 )) && compopt -o nosort 2>/dev/null
    (( directive & 4 )) && compopt +o default 2>/dev/null

    if (( directive & 8 )); then
        local pattern="" ext
        for ext in "${lines[@]}"; do
            [[ -n $ext ]] && pattern+=${pattern:+|}$ext
        done
        if declare -F _filedir >/dev/null 2>&1; then
            _filedir "@($pattern)"
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -X "!*.@($pattern)" -- "$cur"))
        fi
        return
    fi
    if (( directive & 16 )); then
        local dir=${lines[0]-}
        if [[ -n $dir ]]; then
            pushd "$dir" >/dev/null 2>&1 || return
        fi
        if declare -F _filedir >/dev/null 2>&1; then
            _filedir -d
        else
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -d -- "$cur"))
        fi
        if [[ -n $dir ]]; then
            popd >/dev/null 2>&1
        fi
        return
    fi

    local -a names=() descriptions=()
    local line name width=0 described=0
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        [[ $name == "$cur"* ]] || continue
        names+=("$name")
        if [[ $line == *$'\t'* ]]; then
            descriptions+=("${line#*$'\t'}")
            described=1
        else
            descriptions+=("")
        fi
        (( ${#name} > width )) && width=${#name}
    done

    if (( ${#names[@]} <= 1 || ! described )); then
        COMPREPLY=("${names[@]}")
    else
        # Several candidates: show "name  (description)", cut to the terminal's width.
        local i entry columns=${COLUMNS:-80}
        for i in "${!names[@]}"; do
            entry=${names[i]}
            if [[ -n ${descriptions[i]} ]]; then
                printf -v entry '%-*s  (%s)' "$width" "${names[i]}" "${descriptions[i]}"
                if (( ${#entry} > columns - 2 )); then
                    entry="${entry:0:columns-4}…)"
                fi
            fi
            COMPREPLY+=("$entry")
        done
    fi
    if declare -F __ltrim_colon_completions >/dev/null 2>&1; then
        __ltrim_colon_completions "$cur"
    fi
}

complete -o default -F __start_@NAME@ @NAME@
)BASH";

// "#compdef" must open the file for zsh's completion system to recognise it, so the text starts
// right after the delimiter. Colons in names are escaped because _describe splits name from
// description at the first bare colon: "ns:get" is passed as "ns\:get:description". With bit 8 the
// lines are file extensions, turned into globs such as "*.json". Files are offered only when there
// are no candidates and bit 4 is clear. The closing test lets the same text work when sourced and
// when autoloaded as a function.
constexpr std::string_view kZshScript = R"ZSH(#compdef @NAME@
compdef _@NAME@ @NAME@

# Asks "@NAME@ @REQUEST@" for the candidates of the word under the cursor; its answer is one
# candidate per line ("name<TAB>description") and a last line ":<directive>".
_@NAME@()
{
    local program=${(Q)words[1]}
    [[ $program == "~/"* ]] && program=$HOME/${program#"~/"}
    local -a request lines candidates
    request=("${(@Q)words[2,CURRENT]}")
    local out
    out=$("$program" @REQUEST@ "${request[@]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    local last=${lines[-1]}
    [[ $last =~ '^:[0-9]+$' ]] || return 1
    local -i directive=${last#:}
    lines=("${(@)lines[1,-2]}")

    # A flag value typed as --name=value: complete only the part after "=".
    [[ ${words[CURRENT]} == -*=* ]] && compset -P '*='

    (( directive & 1 )) && return 1
    if (( directive & 8 )); then
        local -a globs
        local ext
        for ext in "${lines[@]}"; do
            [[ -n $ext ]] && globs+=("*.$ext")
        done
        _files -g "(${(j:|:)globs})"
        return
    fi
    if (( directive & 16 )); then
        if [[ -n ${lines[1]-} ]]; then
            _files -W "${lines[1]}" -/
        else
            _files -/
        fi
        return
    fi

    local line name
    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        name=${line%%$'\t'*}
        name=${name//:/\\:}
        if [[ $line == *$'\t'* ]]; then
            candidates+=("$name:${line#*$'\t'}")
        else
            candidates+=("$name")
        fi
    done

    if (( ${#candidates} > 0 )); then
        local -a options
        (( directive & 2 )) && options+=(-S '')
        (( directive & 32 )) && options+=(-V unsorted)
        _describe 'completions' candidates "${options[@]}"
        return
    fi
    if (( ! (directive & 4) )); then
        _arguments '*:filename:_files'
    fi
}

# Loaded from fpath the file itself is the function body: run the completion now.
if [ "$funcstack[1]" = "_@NAME@" ]; then
    _@NAME@ "$@"
fi
)ZSH";

// The program receives the whole current token; only afterwards is `--out=a` split into the prefix
// "--out=" and "a". The prefix goes back on each candidate and path because fish replaces the
// entire token. The script first erases existing completions for the command, so loading it again
// does not add duplicates. Registration with -f turns off fish's own file completion, so the
// function must list paths itself when there are no candidates and bit 4 is clear.
constexpr std::string_view kFishScript = R"FISH(# fish completion for @NAME@
# Asks "@NAME@ @REQUEST@" for the candidates of the token under the cursor; its answer is one
# candidate per line ("name<TAB>description") and a last line ":<directive>".
function __@FUNC@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    if test (count $current) -eq 0
        set current ""
    end
    set -l program (string replace -r -- '^~/' "$HOME/" $tokens[1])
    set -l results (command $program @REQUEST@ $tokens[2..-1] $current 2>/dev/null)
    test (count $results) -gt 0; or return
    set -l directive (string replace -r -- '^:' '' $results[-1])
    string match -qr -- '^[0-9]+$' $directive; or return
    set -e results[-1]

    # A flag value typed as --name=value: candidates and paths keep the "--name=" part.
    set -l prefix ""
    if string match -qr -- '^-[^=]*=' $current
        set prefix (string replace -r -- '^([^=]*=).*$' '$1' $current)
        set current (string sub -s (math (string length -- $prefix) + 1) -- $current)
    end

    if test (math "bitand($directive, 1)") -ne 0
        return
    end
    if test (math "bitand($directive, 16)") -ne 0
        for path in (__fish_complete_directories $current)
            echo $prefix$path
        end
        return
    end
    set -l found 0
    for result in $results
        test -n "$result"; or continue
        set found 1
        echo $prefix$result
    end
    if test $found -eq 0; and test (math "bitand($directive, 4)") -eq 0
        for path in (__fish_complete_path $current)
            echo $prefix$path
        end
    end
end

complete -c @NAME@ -e
complete -c @NAME@ -f -a '(__@FUNC@_complete)'
)FISH";

// Elements ending before the cursor are passed on, and the word being completed is added
// separately, so it must be removed from the list if it is there too. A name with white space is
// put in single quotes with inner quotes doubled: "it's here" becomes 'it''s here'. A missing
// description is replaced by the name because CompletionResult rejects an empty tooltip. With no
// results and bit 4 set, a single blank entry stops the fallback to file names.
constexpr std::string_view kPowershellScript = R"PS(# powershell completion for @NAME@
# Asks "@NAME@ @REQUEST@" for the candidates of the word under the cursor; its answer is one
# candidate per line ("name<TAB>description") and a last line ":<directive>".
function __@FUNC@_complete {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.EndOffset -lt $CursorPosition -or ($_.Extent.EndOffset -eq $CursorPosition -and $WordToComplete -eq '') })
    $program = $elements[0].Extent.Text
    $arguments = @($elements | Select-Object -Skip 1 | ForEach-Object { $_.Extent.Text })
    if ($WordToComplete -ne '' -and $arguments.Count -gt 0 -and $arguments[-1] -eq $WordToComplete) {
        $arguments = @($arguments | Select-Object -SkipLast 1)
    }
    # Older releases drop empty arguments to native programs; a quoted pair survives.
    $empty = if ($PSVersionTable.PSVersion -lt [version]'7.3') { '""' } else { '' }
    $current = if ($WordToComplete -eq '') { $empty } else { $WordToComplete }

    $lines = @(& $program @REQUEST@ @arguments $current 2>$null)
    if ($lines.Count -eq 0 -or $lines[-1] -notmatch '^:[0-9]+$') { return }
    $directive = [int]$lines[-1].Substring(1)
    $lines = @($lines | Select-Object -SkipLast 1)
    if ($directive -band 1) { return }

    $results = @()
    foreach ($line in $lines) {
        if ($line -eq '') { continue }
        $name, $description = $line -split "`t", 2
        if (-not $name.StartsWith($WordToComplete)) { continue }
        if (-not $description) { $description = $name }
        $text = if ($name -match '\s') { "'" + ($name -replace "'", "''") + "'" } else { $name }
        $results += [System.Management.Automation.CompletionResult]::new($text, $name, 'ParameterValue', $description)
    }
    if ($results.Count -eq 0 -and ($directive -band 4)) {
        # An empty answer would fall back to file names.
        return [System.Management.Automation.CompletionResult]::new(' ', ' ', 'ParameterValue', ' ')
    }
    return $results
}

Register-ArgumentCompleter -Native -CommandName '@NAME@' -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)
    __@FUNC@_complete $WordToComplete $CommandAst $CursorPosition
}
)PS";

}  // namespace

// The name is padded to 36 characters so that the trailing mode marker stays in one column; a
// longer name is kept whole and pushes the marker right. The template begins with a newline, which
// leaves a blank line below this header.
std::string bashCompletionScript(const std::string& name, bool descriptions) {
    return "# bash completion V2 for " + padRight(name, 36) + " -*- shell-script -*-\n" +
           fillScript(kBashScript, name, descriptions);
}

// No header is added here, as it would push "#compdef" off the first line.
std::string zshCompletionScript(const std::string& name, bool descriptions) {
    return fillScript(kZshScript, name, descriptions);
}

std::string fishCompletionScript(const std::string& name, bool descriptions) {
    return fillScript(kFishScript, name, descriptions);
}

std::string powershellCompletionScript(const std::string& name, bool descriptions) {
    return fillScript(kPowershellScript, name, descriptions);
}

}  // namespace kestrova::cli
