# bash completion for vexora-cli. Verbs, options, pattern forms and fit modes are read from the
# program's own --help, and serials from `vexora-cli list --json`, each time: the completion follows
# the program that is installed, whatever it has gained.

# The help's Usage lines, "VERB WORD..." each (the program's name dropped).
_vexora_cli_usage()
{
    "$1" --help 2>/dev/null | sed -n '/^Usage:/,/^$/{s/^  [^ ]* //p}'
}

# The terms of one help section ("Pattern forms", "Fit modes"): the first word of its entries.
_vexora_cli_section()
{
    "$1" --help 2>/dev/null | sed -n "/^$2:\$/,/^\$/{s/^  \\([^ ]\\+\\).*/\\1/p}"
}

# The words of $1 that start with $2 ("1:", "gray:"); bash replaces only what follows the last colon.
_vexora_cli_reply()
{
    mapfile -t COMPREPLY < <(compgen -W "$1" -- "$2")
    if [[ $2 == *:* && $COMP_WORDBREAKS == *:* ]]; then
        local typed=${2%"${2##*:}"}
        COMPREPLY=("${COMPREPLY[@]#"$typed"}")
    fi
}

_vexora_cli_files()
{
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$1")
}

_vexora_cli()
{
    COMPREPLY=()
    # The words as typed, split on blanks only: a pattern form's colons stay inside its word.
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -ra words <<<"$line"
    [[ -z $line || $line == *[[:space:]] ]] && words+=("")
    local cword=$((${#words[@]} - 1))
    ((cword >= 1)) || return
    local prog=${words[0]} cur=${words[cword]} prev=${words[cword - 1]}

    local usage
    usage=$(_vexora_cli_usage "$prog")
    [[ -n $usage ]] || return

    if ((cword == 1)); then
        _vexora_cli_reply "$(awk '$1 !~ /^-/ { print $1 } $1 ~ /^-/' <<<"$usage" |
            grep -o -- '--[a-z][a-z-]*\|^[a-z]\+' | sort -u)" "$cur"
        return
    fi

    local verb=${words[1]}
    local lines
    lines=$(awk -v verb="$verb" '$1 == verb' <<<"$usage" | tr -d '[]')
    [[ -n $lines ]] || return

    # An option takes a value when its Usage word is followed by a placeholder ("--serial SN").
    local placeholder
    placeholder=$(awk -v o="$prev" '{ for (i = 2; i < NF; ++i)
        if ($i == o && o ~ /^--/ && $(i + 1) !~ /^(--|\|)/) { print $(i + 1); exit } }' <<<"$lines")
    if [[ -n $placeholder ]]; then
        case $prev in
        --serial)
            _vexora_cli_reply "$("$prog" list --json 2>/dev/null |
                grep -o '"serial": *"[^"]*"' | sed 's/.*"\([^"]*\)"$/\1/')" "$cur"
            ;;
        --fit)
            _vexora_cli_reply "$(_vexora_cli_section "$prog" 'Fit modes')" "$cur"
            ;;
        *)
            [[ $placeholder == *FILE || $placeholder == *DIR ]] && _vexora_cli_files "$cur"
            ;;
        esac
        return
    fi

    # The word after a keyword of the verb: "pattern TEXT", "picture FILE", "video FILE".
    local taken
    taken=$(awk -v w="$prev" '{ for (i = 2; i < NF; ++i) if ($i == w) { print $(i + 1); exit } }' <<<"$lines")
    if [[ $taken == TEXT ]]; then
        # Each form's name, with its colon when it takes fields.
        compopt -o nospace 2>/dev/null
        _vexora_cli_reply "$(_vexora_cli_section "$prog" 'Pattern forms' |
            sed 's/\[.*//; s/^\([a-z]*\):.*/\1:/' | sort -u)" "$cur"
        return
    fi
    if [[ $taken == FILE ]]; then
        _vexora_cli_files "$cur"
        return
    fi

    # The verb's keywords (white, picture, ...) until one is given, then its options.
    local keywords
    keywords=$(tr -d '|' <<<"$lines" | awk '{ for (i = 2; i <= NF; ++i)
        if ($i ~ /^[a-z]+$/ && $(i - 1) !~ /^--/) print $i }' | sort -u)
    local word given=
    for word in "${words[@]:2:cword-2}"; do
        grep -qx -- "$word" <<<"$keywords" && given=$word
    done
    if [[ $cur != -* && -z $given && -n $keywords ]]; then
        _vexora_cli_reply "$keywords" "$cur"
        return
    fi
    if [[ $cur != -* && -z $given ]] && grep -q ' FILE' <<<"$lines"; then
        _vexora_cli_files "$cur"
        return
    fi
    # The options of the Usage lines that have the keyword given (a video's --fps, not a still's).
    [[ -n $given ]] && lines=$(awk -v k="$given" '{ for (i = 2; i <= NF; ++i) if ($i == k) { print; next } }' \
        <<<"$(tr '|' ' ' <<<"$lines")")
    _vexora_cli_reply "$(grep -o -- '--[a-z][a-z-]*' <<<"$lines" | sort -u)" "$cur"
}

complete -F _vexora_cli vexora-cli
