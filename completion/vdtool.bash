# bash completion for vdtool: its commands, each command's options and their
# values, and file names for the operands.
_vdtool() {
    local cur prev
    COMPREPLY=()
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="read write info check map merge diff"
    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
        return
    fi
    local options
    case ${COMP_WORDS[1]} in
        read) options="--drive-type= --sides= --tracks= --rom= --on-error= --report= --map= --fault= --help" ;;
        write) options="--drive-type= --verify --no-verify --force --on-error= --report= --map= --fault= --help" ;;
        info) options="--json --help" ;;
        check) options="--help" ;;
        map) options="--svg= --png= --help" ;;
        merge) options="--report= --map= --help" ;;
        diff) options="--json --help" ;;
        *) return ;;
    esac
    case $cur in
        --drive-type=*) COMPREPLY=($(compgen -W "360 1200 720 1440" -- "${cur#*=}")); return ;;
        --sides=*) COMPREPLY=($(compgen -W "1 2" -- "${cur#*=}")); return ;;
        --tracks=*) COMPREPLY=($(compgen -W "40 80" -- "${cur#*=}")); return ;;
        --on-error=*) COMPREPLY=($(compgen -W "ask abort ignore" -- "${cur#*=}")); return ;;
        --rom=*|--report=*|--map=*|--svg=*|--png=*) COMPREPLY=($(compgen -f -- "${cur#*=}")); return ;;
        -*)
            COMPREPLY=($(compgen -W "$options" -- "$cur"))
            [[ ${COMPREPLY[0]} == *= ]] && compopt -o nospace
            return
            ;;
    esac
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -F _vdtool vdtool
