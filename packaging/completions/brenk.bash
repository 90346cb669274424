# bash completion for brenk: commands, their options, and session ids from
# `brenk ls` for the commands that take one.

_brenk_sessions() {
    # Never starts a daemon just to complete a word.
    local socket=()
    local i
    for ((i = 1; i < ${#COMP_WORDS[@]} - 1; i++)); do
        if [[ ${COMP_WORDS[i]} == --socket ]]; then
            socket=(--socket "${COMP_WORDS[i + 1]}")
        fi
    done
    brenk "${socket[@]}" --no-start ls 2>/dev/null | awk 'NR > 1 { print $1 }'
}

_brenk() {
    local cur prev command i
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    local commands="new attach a ls list kill shutdown push pull ls-dir stat cat info help"
    local global="--socket --no-start --help --version"

    command=
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
            --socket) ((i++)) ;;
            -*) ;;
            *) command=${COMP_WORDS[i]}; break ;;
        esac
    done

    case $prev in
        --socket|--cwd) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")); return ;;
        --shell) COMPREPLY=($(compgen -c -- "$cur")); return ;;
        --detach-key) COMPREPLY=($(compgen -W "^A ^B ^Q ^\\\\ none" -- "$cur")); return ;;
    esac

    if [[ -z $command ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$global" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        fi
        return
    fi

    local options=
    case $command in
        new) options="--cwd --shell --detached -d --detach-key --help" ;;
        attach|a) options="--read-only -r --detach-key --help" ;;
        ls|list|ls-dir|stat|info) options="--json --help" ;;
        kill) options="--all --help" ;;
        push|pull) options="--resume --help" ;;
        help) COMPREPLY=($(compgen -W "$commands" -- "$cur")); return ;;
        *) options="--help" ;;
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        return
    fi
    case $command in
        attach|a|kill) COMPREPLY=($(compgen -W "$(_brenk_sessions)" -- "$cur")) ;;
        push|pull|ls-dir|stat|cat) compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- "$cur")) ;;
    esac
}

complete -F _brenk brenk
