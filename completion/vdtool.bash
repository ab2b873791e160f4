# bash completion for vdtool: its commands, each command's options and their
# values, and file names for the operands.

# The values an option takes, as a word list; "FILE" for a file name; nothing
# for a free-form value such as --fault's C.H.R:KIND.
_vdtool_values() {
    case $1 in
        --drive-type) echo "360 1200 720 1440" ;;
        --sides) echo "1 2" ;;
        --tracks) echo "40 80" ;;
        --on-error) echo "ask abort ignore" ;;
        --rom|--report|--map|--svg|--png) echo FILE ;;
    esac
}

_vdtool() {
    COMPREPLY=()
    local cur=${COMP_WORDS[COMP_CWORD]}
    local commands="read write info check map convert merge diff"
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local options
    case ${COMP_WORDS[1]} in
        read) options="--drive-type= --sides= --tracks= --rom= --on-error= --report= --map= --fault= --help" ;;
        write) options="--drive-type= --verify --no-verify --force --clear-crc-errors --on-error= --report= --map= --fault= --help" ;;
        info) options="--json --help" ;;
        check) options="--help" ;;
        map) options="--svg= --png= --help" ;;
        convert) options="--help" ;;
        merge) options="--report= --map= --help" ;;
        diff) options="--json --help" ;;
        *) return ;;
    esac
    # An option's value: bash splits "--tracks=8" into "--tracks" "=" "8" when
    # '=' is in COMP_WORDBREAKS (its default), and the reply then replaces the
    # value alone; otherwise the word is whole and the reply repeats the option.
    local option="" value="" prefix=""
    if [[ $cur == = ]]; then
        option=${COMP_WORDS[COMP_CWORD-1]}
    elif [[ $COMP_CWORD -ge 3 && ${COMP_WORDS[COMP_CWORD-1]} == = ]]; then
        option=${COMP_WORDS[COMP_CWORD-2]} value=$cur
    elif [[ $cur == --*=* ]]; then
        option=${cur%%=*} value=${cur#*=} prefix="$option="
    fi
    if [[ -n $option ]]; then
        [[ " $options " == *" $option= "* ]] || return
        local values
        values=$(_vdtool_values "$option")
        if [[ $values == FILE ]]; then
            compopt -o filenames
            COMPREPLY=($(compgen -f -- "$value"))
        else
            COMPREPLY=($(compgen -W "$values" -- "$value"))
        fi
        [[ -n $prefix ]] && COMPREPLY=("${COMPREPLY[@]/#/$prefix}")
        return
    fi
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
        [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
        return
    fi
    compopt -o filenames
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _vdtool vdtool
