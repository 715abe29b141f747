// Shell completion scripts. Each one only gathers the words of the line up to the cursor,
// asks "<program> __complete <words...>" (or __completeNoDesc) and applies the directive of
// the answer; the tree itself is never written into a script, so scripts stay valid when
// commands change.
#include <string>

#include "cli/command.h"

namespace vn::cli {

namespace {

// Replaces every occurrence from left to right. The from text must not be empty: an empty one
// matches at every position and the loop would not end.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  // The search resumes behind the inserted text, so a replacement that itself contains the marker
  // is not expanded again and the loop still ends.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
  return s;
}

// A name usable in function names of every shell: "vn-cli" -> "vn_cli".
std::string identifier(const std::string& prog) {
  std::string out;
  for (char c : prog) {
    // Works on bytes: each one outside this set becomes a single underscore, so the length is kept
    // and a multi-byte UTF-8 character turns into several. Different names can meet in one result,
    // as "a-b" and "a.b" both give "a_b". A leading digit is kept; the function names in the
    // templates put an underscore in front of it.
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    out += ok ? c : '_';
  }
  return out;
}

// Turns a template into a finished script by plain text replacement of three markers. For the
// program "vn-cli", the last line of the bash template, "complete -o default -F _@FUNC@_complete
// @PROG@", becomes "complete -o default -F _vn_cli_complete vn-cli". A new marker in a template
// needs its own step here, or it reaches the user's shell as written.
std::string fill(const char* tmpl, const std::string& prog, bool withDesc) {
  // The name goes in exactly as it is, without shell quoting, because it must match the command
  // the user types. It therefore has to be a plain word in all four shells.
  std::string s = replaceAll(tmpl, "@PROG@", prog);
  // Function and variable names take the cleaned form, since a '-' is not allowed in a shell
  // variable name such as the one that holds the collected words.
  s = replaceAll(s, "@FUNC@", identifier(prog));
  // Descriptions are switched off by the request alone. The script text is otherwise the same: its
  // code for descriptions stays in place and simply finds no tab in the answers.
  return replaceAll(s, "@REQ@", withDesc ? "__complete" : "__completeNoDesc");
}

// For "vn --out=fi" bash supplies the pieces "--out", "=" and "fi". They are glued to "--out=fi",
// with tail "fi" and prefix "--out=". An answer "file" matches "fi", gets the flag put before it,
// then loses the prefix again, so bash receives just "file" for the part it replaces. The bits 1
// to 32 tested in all four scripts are literals and must agree with the directive numbers
// printCompletions writes. The named delimiter is needed because the script contains a parenthesis
// followed by a quote, which would end a plain raw string.
const char* const kBash = R"BASH(# bash completion for @PROG@                                 -*- shell-script -*-
#
# Load it in the current shell:   source <(@PROG@ completion bash)
# The candidates come from the program itself: "@PROG@ @REQ@ <words...>" prints one
# candidate per line ("value<TAB>description") and ":<directive>" as the last line.
# Needs bash 4.0 or later.

# Rebuilds the words of the line up to the cursor as the program expects them. Bash splits
# words at the characters of COMP_WORDBREAKS ("--flag=value", "host:port"); the pieces are
# glued back here. Sets __@FUNC@_words and __@FUNC@_tail, the end of the last word that bash
# itself replaces when it inserts a candidate.
__@FUNC@_get_words() {
    local line=${COMP_LINE:0:COMP_POINT}
    local i w n last pos=0 start glued
    __@FUNC@_words=()
    __@FUNC@_tail=
    for ((i = 0; i <= COMP_CWORD && i < ${#COMP_WORDS[@]}; i++)); do
        w=${COMP_WORDS[i]}
        start=$pos
        while ((pos < ${#line})) && [[ ${line:pos:1} == [[:space:]] ]]; do
            ((pos++))
        done
        glued=0
        ((i > 0 && pos == start)) && glued=1
        if ((i == COMP_CWORD)); then
            n=$((${#line} - pos))
            ((n < 0)) && n=0
            w=${w:0:n}
        fi
        last=$((${#__@FUNC@_words[@]} - 1))
        if ((glued)) && [[ $w =~ ^[=:]+$ || ${__@FUNC@_words[last]} == *[=:] ]]; then
            __@FUNC@_words[last]+=$w
        else
            __@FUNC@_words+=("$w")
        fi
        if [[ $w =~ ^[=:]+$ ]]; then
            __@FUNC@_tail=
        else
            __@FUNC@_tail=$w
        fi
        pos=$((pos + ${#w}))
    done
    if ((COMP_CWORD >= ${#COMP_WORDS[@]})); then
        __@FUNC@_words+=("")
        __@FUNC@_tail=
    fi
}

# Files with one of the given extensions, and directories.
__@FUNC@_files() {
    local cur=$1 f ext keep
    shift
    compopt -o filenames 2>/dev/null
    while IFS= read -r f; do
        keep=0
        if [[ -d $f ]]; then
            keep=1
        else
            for ext in "$@"; do
                ext=${ext%%$'\t'*}
                if [[ -n $ext && $f == *."$ext" ]]; then
                    keep=1
                    break
                fi
            done
        fi
        ((keep)) && COMPREPLY+=("$f")
    done < <(compgen -f -- "$cur")
}

# Directories, under the given one when there is one.
__@FUNC@_dirs() {
    local cur=$1 dir=${2%%$'\t'*} d
    compopt -o filenames 2>/dev/null
    if [[ -n $dir ]]; then
        while IFS= read -r d; do COMPREPLY+=("$d"); done < <(cd -- "$dir" 2>/dev/null && compgen -d -- "$cur")
    else
        while IFS= read -r d; do COMPREPLY+=("$d"); done < <(compgen -d -- "$cur")
    fi
}

_@FUNC@_complete() {
    local cur tail prefix out line value desc quoted i directive=0
    local -a words comps matches descs
    COMPREPLY=()
    __@FUNC@_get_words
    words=("${__@FUNC@_words[@]}")
    tail=$__@FUNC@_tail
    cur=${words[${#words[@]}-1]}
    # What precedes bash's own word in ours ("--flag=" when bash split at "=").
    prefix=${cur:0:${#cur}-${#tail}}

    local prog=${words[0]}
    [[ $prog == "~/"* ]] && prog=$HOME/${prog:2}
    out=$("$prog" @REQ@ "${words[@]:1}" 2>/dev/null)
    while IFS= read -r line; do
        [[ -n $line ]] && comps+=("$line")
    done <<<"$out"
    i=$((${#comps[@]} - 1))
    if ((i >= 0)) && [[ ${comps[i]} == :* ]]; then
        directive=${comps[i]:1}
        unset 'comps[i]'
    fi
    [[ $directive =~ ^[0-9]+$ ]] || directive=0

    if ((directive & 1)); then
        # The program failed: offer nothing, not even file names.
        compopt +o default 2>/dev/null
        return 0
    fi
    ((directive & 2)) && compopt -o nospace 2>/dev/null
    ((directive & 32)) && compopt -o nosort 2>/dev/null
    if ((directive & (8 | 16))); then
        # Only what the filter lets through, never bash's own file names.
        compopt +o default 2>/dev/null
    fi
    if ((directive & 8)); then
        __@FUNC@_files "$tail" "${comps[@]}"
        return 0
    fi
    if ((directive & 16)); then
        __@FUNC@_dirs "$tail" "${comps[0]-}"
        return 0
    fi
    ((directive & 4)) && compopt +o default 2>/dev/null

    # Values of "--flag=value" come without the flag: match and insert them after it.
    local vcur=$cur vprefix=
    if [[ $cur == -*=* ]]; then
        vprefix=${cur%%=*}=
        vcur=${cur#*=}
    fi
    local longest=0 anydesc=0 seen=$'\n'
    for line in "${comps[@]}"; do
        value=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        [[ $value == "$vcur"* ]] || continue
        value=$vprefix$value
        [[ $value == "$prefix"* ]] || continue
        value=${value:${#prefix}}
        printf -v quoted %q "$value"
        [[ $quoted == "$value" ]] || value=$quoted
        [[ $seen == *$'\n'"$value"$'\n'* ]] && continue
        seen+=$value$'\n'
        matches+=("$value")
        descs+=("$desc")
        [[ -n $desc ]] && anydesc=1
        ((${#value} > longest)) && longest=${#value}
    done

    # Descriptions only when bash lists several candidates; menu completion (types 37 and 42)
    # inserts the entries themselves, so they stay bare there.
    if ((${#matches[@]} > 1 && anydesc)) && [[ ${COMP_TYPE-} != 37 && ${COMP_TYPE-} != 42 ]]; then
        local cols=${COLUMNS:-80} entry
        for i in "${!matches[@]}"; do
            entry=${matches[i]}
            if [[ -n ${descs[i]} ]]; then
                printf -v entry '%-*s  (%s)' "$longest" "${matches[i]}" "${descs[i]}"
                if ((${#entry} > cols - 1 && cols - 5 > longest + 4)); then
                    entry="${entry:0:cols-5}...)"
                fi
            fi
            COMPREPLY+=("$entry")
        done
    else
        COMPREPLY=("${matches[@]}")
    fi
    return 0
}

complete -o default -F _@FUNC@_complete @PROG@
)BASH";

// The request is made before compset runs, because the program needs the flag and its "=" in the
// word, while zsh must then match only what follows. Colons in values are escaped since _describe
// splits value from description at a colon: "host:80" is passed as "host\:80". Standard error is
// dropped, as the program reports its closing directive there on every request. Returning 1 under
// bit 4 ends without candidates; without that bit the function falls through to file names. Bit 32
// must reach _describe as -V, or zsh sorts the candidates.
const char* const kZsh = R"ZSH(#compdef @PROG@
# zsh completion for @PROG@
#
# Load it in the current shell (compinit must have run):   source <(@PROG@ completion zsh)
# or save it as "_@PROG@" in a directory of $fpath.
# The candidates come from the program itself: "@PROG@ @REQ@ <words...>" prints one
# candidate per line ("value<TAB>description") and ":<directive>" as the last line.

_@FUNC@() {
    local out line value desc directive=0
    local -a lines comps opts pats

    local prog=${words[1]}
    [[ $prog == '~/'* ]] && prog=$HOME/${prog#\~/}
    # The words before the current one without their quoting, then the current word up to
    # the cursor (possibly empty).
    out=$("$prog" @REQ@ "${(@Q)words[2,CURRENT-1]}" "${(Q)PREFIX}" 2>/dev/null)
    lines=("${(@f)out}")
    if [[ ${lines[-1]} == :* ]]; then
        directive=${lines[-1]#:}
        lines=("${(@)lines[1,-2]}")
    fi
    [[ $directive == <-> ]] || directive=0

    # The program failed: offer nothing.
    (( directive & 1 )) && return 1

    # Strict filters: _files would fall back to every file when nothing matches.
    if (( directive & 8 )); then
        local ret=1
        for line in "${lines[@]}"; do
            [[ -n $line ]] && pats+=("${line%%$'\t'*}")
        done
        if (( ${#pats} == 1 )); then
            _path_files -g "*.${pats[1]}" && ret=0
        elif (( ${#pats} > 1 )); then
            _path_files -g "*.(${(j:|:)pats})" && ret=0
        fi
        _path_files -/ && ret=0
        return ret
    fi
    if (( directive & 16 )); then
        if [[ -n ${lines[1]} ]]; then
            _path_files -W "${lines[1]%%$'\t'*}" -/
        else
            _path_files -/
        fi
        return
    fi

    # Values of "--flag=value" come without the flag: match them after the "=".
    [[ $PREFIX == -*=* ]] && compset -P 1 '*='

    for line in "${lines[@]}"; do
        [[ -z $line ]] && continue
        value=${line%%$'\t'*}
        desc=
        [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
        value=${value//:/\\:}
        if [[ -n $desc ]]; then
            comps+=("$value:$desc")
        else
            comps+=("$value")
        fi
    done

    (( directive & 2 )) && opts+=(-S '')
    if (( ${#comps} )); then
        if (( directive & 32 )); then
            _describe -V -t @FUNC@-values 'completions' comps "${opts[@]}" && return 0
        else
            _describe -t @FUNC@-values 'completions' comps "${opts[@]}" && return 0
        fi
    fi
    (( directive & 4 )) && return 1
    _files
}

if [[ ${funcstack[1]-} == _@PROG@ ]]; then
    # Autoloaded from $fpath: this file is the body of _@PROG@.
    _@FUNC@ "$@"
elif (( $+functions[compdef] )); then
    compdef _@FUNC@ @PROG@
else
    print -u2 "@PROG@ completion: run 'autoload -U compinit; compinit' first"
fi
)ZSH";

// The two final rules have opposite conditions, so one of them applies at a time. Whether to keep
// the order is an option of the rule, not of its candidates, so the request already has to run
// inside the condition; the global variables then carry its answer to the function that prints it.
// The key includes the directory because file-dependent answers change with it. Both rules use -f,
// which turns off fish's own file names, so the function must call __fish_complete_path itself
// when bit 4 is absent. Erasing old rules first keeps a reload from doubling them.
const char* const kFish = R"FISH(# fish completion for @PROG@
#
# Load it in the current shell:   @PROG@ completion fish | source
# The candidates come from the program itself: "@PROG@ @REQ@ <words...>" prints one
# candidate per line ("value<TAB>description") and ":<directive>" as the last line.

# Asks the program once per line: fish evaluates both rules below for one key press.
function __@FUNC@_request
    set -l key (commandline -cp)"|$PWD"
    if test "$key" = "$__@FUNC@_key"
        return 0
    end
    set -g __@FUNC@_key $key
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l prog $words[1]
    set -e words[1]
    set -g __@FUNC@_results ($prog @REQ@ $words "$cur" 2>/dev/null)
    set -g __@FUNC@_directive 0
    if test (count $__@FUNC@_results) -gt 0
        set -l last $__@FUNC@_results[-1]
        if string match -qr '^:[0-9]+$' -- "$last"
            set -g __@FUNC@_directive (string sub -s 2 -- "$last")
            set -e __@FUNC@_results[-1]
        end
    end
end

function __@FUNC@_has_directive -a bit
    test (math "bitand($__@FUNC@_directive, $bit)") -ne 0
end

function __@FUNC@_keep_order
    __@FUNC@_request
    __@FUNC@_has_directive 32
end

function __@FUNC@_perform_completion
    __@FUNC@_request
    set -l cur (commandline -ct)
    # The program failed: offer nothing.
    __@FUNC@_has_directive 1; and return

    if __@FUNC@_has_directive 8
        set -l exts
        for line in $__@FUNC@_results
            set -a exts (string split -m 1 \t -- $line)[1]
        end
        for path in (__fish_complete_path "$cur")
            set -l name (string split -m 1 \t -- $path)[1]
            if string match -q -- '*/' $name
                echo $path
                continue
            end
            for ext in $exts
                if string match -q -- "*.$ext" $name
                    echo $path
                    break
                end
            end
        end
        return
    end
    if __@FUNC@_has_directive 16
        set -l dir (string split -m 1 \t -- "$__@FUNC@_results[1]")[1]
        if test -n "$dir"
            for d in (cd $dir 2>/dev/null; and __fish_complete_directories "$cur")
                echo $d
            end
        else
            __fish_complete_directories "$cur"
        end
        return
    end

    # Values of "--flag=value" come without the flag; fish matches whole tokens.
    set -l vprefix ""
    if string match -qr -- '^-[^=]*=' "$cur"
        set vprefix (string replace -r -- '=.*' '=' "$cur")
    end
    set -l shown
    for line in $__@FUNC@_results
        test -n "$line"; and set -a shown "$vprefix$line"
    end
    if test (count $shown) -eq 0
        __@FUNC@_has_directive 4; or __fish_complete_path "$cur"
        return
    end
    for line in $shown
        echo $line
    end
    # No space after a single candidate: a second one sharing its text keeps fish from
    # adding it.
    if __@FUNC@_has_directive 2; and test (count $shown) -eq 1
        echo (string split -m 1 \t -- $shown[1])[1].
    end
end

complete -c @PROG@ -e
complete -c @PROG@ -f -n 'not __@FUNC@_keep_order' -a '(__@FUNC@_perform_completion)'
complete -c @PROG@ -f -k -n '__@FUNC@_keep_order' -a '(__@FUNC@_perform_completion)'
)FISH";

// Words are cut at the cursor: with "vn abcd" and the cursor at offset 5, the element starting at
// 3 is shortened to two characters, "ab". When a new word begins, an empty argument is added,
// because the program always completes the last word and would otherwise complete the one before.
// The @( ) wrappers keep a one-line answer an array; on a bare string, [-1] would give its last
// character. A value with special characters is put in single quotes with inner ones doubled, so
// it's becomes 'it''s'. The trailing space is added after quoting, so it stays outside the quotes.
const char* const kPowerShell = R"PS(# powershell completion for @PROG@
#
# Load it in the current shell:   @PROG@ completion powershell | Out-String | Invoke-Expression
# The candidates come from the program itself: "@PROG@ @REQ@ <words...>" prints one
# candidate per line ("value<TAB>description") and ":<directive>" as the last line.

Register-ArgumentCompleter -CommandName '@PROG@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    # The words before the cursor as typed; the last one is the word being completed.
    $Words = @()
    foreach ($Element in $CommandAst.CommandElements) {
        $Extent = $Element.Extent
        if ($Extent.StartOffset -ge $CursorPosition) { break }
        $Text = $Extent.Text
        if ($Extent.EndOffset -gt $CursorPosition) {
            $Text = $Text.Substring(0, $CursorPosition - $Extent.StartOffset)
        }
        $Words += , $Text
    }
    if ($Words.Count -eq 0) { return }
    $Program = $Words[0]
    $Arguments = @()
    if ($Words.Count -gt 1) { $Arguments = @($Words[1..($Words.Count - 1)]) }
    if ($WordToComplete -eq '') { $Arguments += , '' }

    # Before 7.3 PowerShell drops empty arguments given to programs: pass them quoted.
    $Version = $PSVersionTable.PSVersion
    $Legacy = $Version.Major -lt 7 -or ($Version.Major -eq 7 -and $Version.Minor -lt 3) -or
        $PSNativeCommandArgumentPassing -eq 'Legacy'
    if ($Legacy) {
        $Arguments = @($Arguments | ForEach-Object { if ($_ -eq '') { '""' } else { $_ } })
    }

    $Output = @(& $Program @REQ@ @Arguments 2>$null)
    $Directive = 0
    if ($Output.Count -gt 0 -and $Output[-1] -match '^:(\d+)$') {
        $Directive = [int]$Matches[1]
        if ($Output.Count -gt 1) { $Output = @($Output[0..($Output.Count - 2)]) } else { $Output = @() }
    }

    # The program failed, or it forbids file names and has nothing: offer nothing.
    if ($Directive -band 1) { return '' }

    if ($Directive -band 8) {
        $Exts = @($Output | ForEach-Object { ($_ -split "`t", 2)[0] } | Where-Object { $_ -ne '' })
        Get-ChildItem -Path "$WordToComplete*" -ErrorAction SilentlyContinue | Where-Object {
            $_.PSIsContainer -or ($Exts -contains $_.Extension.TrimStart('.'))
        } | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderItem', $_.FullName)
        }
        return
    }
    if ($Directive -band 16) {
        $Base = '.'
        if ($Output.Count -gt 0 -and $Output[0] -ne '') { $Base = ($Output[0] -split "`t", 2)[0] }
        Get-ChildItem -Path (Join-Path $Base "$WordToComplete*") -Directory -ErrorAction SilentlyContinue | ForEach-Object {
            [System.Management.Automation.CompletionResult]::new($_.Name, $_.Name, 'ProviderContainer', $_.FullName)
        }
        return
    }

    # Values of "--flag=value" come without the flag: match them after the "=" and insert
    # them with it.
    $Prefix = ''
    $Current = $WordToComplete
    if ($Current -like '-*=*') {
        $Prefix = $Current.Substring(0, $Current.IndexOf('=') + 1)
        $Current = $Current.Substring($Prefix.Length)
    }
    $Results = @()
    foreach ($Line in $Output) {
        if ($Line -eq '') { continue }
        $Parts = $Line -split "`t", 2
        $Value = $Parts[0]
        if (-not $Value.StartsWith($Current, [System.StringComparison]::Ordinal)) { continue }
        $Desc = $Value
        if ($Parts.Count -gt 1 -and $Parts[1] -ne '') { $Desc = $Parts[1] }
        $Results += , [pscustomobject]@{ Value = $Value; Desc = $Desc }
    }
    if ($Results.Count -eq 0) {
        if ($Directive -band 4) { return '' }
        return
    }
    if (-not ($Directive -band 32)) { $Results = @($Results | Sort-Object -Property Value) }
    foreach ($R in $Results) {
        $Text = $Prefix + $R.Value
        if ($Text -match '[\s''"`$(){}|;&<>@#,]') { $Text = "'" + ($Text -replace "'", "''") + "'" }
        if ($Results.Count -eq 1 -and -not ($Directive -band 2)) { $Text = $Text + ' ' }
        [System.Management.Automation.CompletionResult]::new($Text, $R.Value, 'ParameterValue', $R.Desc)
    }
}
)PS";

}  // namespace

// All four generators take the name from the root, so the script is the same whichever command of
// the tree they are called on. They only return the text; printing or saving it is left to the
// caller. The result depends on nothing but that name and withDesc, so adding or removing
// subcommands does not change it.
std::string Command::genBashCompletion(bool withDesc) { return fill(kBash, root().name(), withDesc); }
// The program name also appears in the "#compdef" line, which zsh reads only as the first line of
// a completion file, so nothing may be put before this text when it is saved.
std::string Command::genZshCompletion(bool withDesc) { return fill(kZsh, root().name(), withDesc); }
// With descriptions on, the lines are echoed with their tab, and fish itself separates value and
// description there.
std::string Command::genFishCompletion(bool withDesc) { return fill(kFish, root().name(), withDesc); }
// This template has no @FUNC@ marker, since it registers a script block without a name; that
// replacement finds nothing to do here.
std::string Command::genPowerShellCompletion(bool withDesc) { return fill(kPowerShell, root().name(), withDesc); }

}  // namespace vn::cli
