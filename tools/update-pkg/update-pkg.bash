# bash completion for update-pkg: its commands, each command's options (read from its help), component
# names where a WHO is asked for, and files elsewhere.

_update_pkg_words() {
    # The options of a command, as its help lists them.
    "$1" help "$2" 2>/dev/null | sed -n 's/^  \(-[a-z]\), \(--[a-z-]*\).*/\1 \2/p; s/^  \(--[a-z-]*\).*/\1/p'
}

_update_pkg_components() {
    # The components of the layout in force, from the help of create ("uboot(0) config(2) ...").
    "$1" help create 2>/dev/null | sed -n 's/.*component of the layout: //p' | sed 's/([0-9]*)//g'
}

_update_pkg() {
    local tool=${COMP_WORDS[0]} cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(compgen -W "create info verify keygen sign extract help --help --version" -- "$cur")
        return
    fi
    local cmd=${COMP_WORDS[1]}
    # "--image kernel=FILE": bash splits the word at "=", so FILE comes two words after WHO.
    if [[ $prev == = && $COMP_CWORD -ge 3 ]]; then
        case ${COMP_WORDS[COMP_CWORD - 3]} in
        --image)
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        --name | --flash-offset) return ;;
        esac
    fi
    case $prev in
    --image | --name | --flash-offset)
        local who
        mapfile -t COMPREPLY < <(for who in $(_update_pkg_components "$tool"); do
            [[ $who == "$cur"* ]] && printf '%s=\n' "$who"
        done)
        compopt -o nospace 2>/dev/null
        return
        ;;
    --layout)
        mapfile -t COMPREPLY < <(compgen -W "0 1 2 3 4 5 6 7 8" -- "$cur")
        return
        ;;
    --rootfs)
        mapfile -t COMPREPLY < <(compgen -W "yaffs2 jffs2 squashfs ubi" -- "$cur")
        return
        ;;
    --inner-version | --public-version | --note | --board | --count) return ;;
    -o | --output | --recipe | --key | --sign-key | --trust)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    if [[ $cmd == help ]]; then
        ((COMP_CWORD == 2)) && mapfile -t COMPREPLY < <(compgen -W "create info verify keygen sign extract help" -- "$cur")
        return
    fi
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$(_update_pkg_words "$tool" "$cmd") --help" -- "$cur")
        return
    fi
    # extract PACKAGE WHO: the second word is a component (or an index).
    if [[ $cmd == extract ]]; then
        local i n=0
        for ((i = 2; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
            -o | --output | --layout) ((i++)) ;;
            -*) ;;
            *) ((n++)) ;;
            esac
        done
        if ((n == 1)); then
            mapfile -t COMPREPLY < <(compgen -W "$(_update_pkg_components "$tool")" -- "$cur")
            return
        fi
    fi
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}

complete -F _update_pkg update-pkg
