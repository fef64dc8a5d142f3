# bash completion for keyhold(1)                          -*- shell-script -*-
#
# Commands and their options; directories after `add` and as the target of
# `restore`; stored names after `extract`, `cat` and `forget`; import numbers (and
# `last`) after `restore`, `cat --import` and `forget --import`. Names and imports are read
# from the vault in the current directory by running keyhold itself, with
# standard input and standard error closed off and a time limit, so a
# missing or damaged vault completes nothing and prints nothing.
#
# Self-contained: plain bash 4, no bash-completion helpers needed.

# Splits the command line up to the cursor into the words the shell will
# pass, quotes and backslashes removed, into _keyhold_words. The last word is
# the one being completed (empty after a blank).
_keyhold_split() {
    local line=$1 c word= quote= inword=0 i
    _keyhold_words=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else word+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=
            elif [[ $c == '\' && ${line:i+1:1} == [\"\\\$\`] ]]; then
                word+=${line:i+1:1}
                ((i++))
            else
                word+=$c
            fi
        else
            case $c in
                ' ' | $'\t' | $'\n')
                    if ((inword)); then
                        _keyhold_words+=("$word")
                        word= inword=0
                    fi
                    continue
                    ;;
                "'" | '"') quote=$c ;;
                '\')
                    if ((i + 1 < ${#line})); then
                        word+=${line:i+1:1}
                        ((i++))
                    fi
                    ;;
                *) word+=$c ;;
            esac
        fi
        inword=1
    done
    _keyhold_words+=("$word")
}

# Runs keyhold quietly: no questions can be asked, errors are not shown,
# and a vault locked or slow to read cannot hang the shell.
_keyhold_run() {
    if type -P timeout >/dev/null; then
        timeout 5 "$@" </dev/null 2>/dev/null
    else
        "$@" </dev/null 2>/dev/null
    fi
}

# Sets _keyhold_bytes to the UTF-8 bytes of code point $1.
_keyhold_utf8() {
    local c=$1 f
    if ((c < 0x80)); then
        printf -v f '\\x%02x' "$c"
    elif ((c < 0x800)); then
        printf -v f '\\x%02x\\x%02x' $((0xC0 | c >> 6)) $((0x80 | (c & 0x3F)))
    elif ((c < 0x10000)); then
        printf -v f '\\x%02x\\x%02x\\x%02x' $((0xE0 | c >> 12)) $((0x80 | (c >> 6 & 0x3F))) $((0x80 | (c & 0x3F)))
    else
        printf -v f '\\x%02x\\x%02x\\x%02x\\x%02x' $((0xF0 | c >> 18)) $((0x80 | (c >> 12 & 0x3F))) \
            $((0x80 | (c >> 6 & 0x3F))) $((0x80 | (c & 0x3F)))
    fi
    printf -v _keyhold_bytes "$f"
}

# Decodes the body of one JSON string into the bytes it stands for, in
# REPLY. keyhold writes a byte that is not valid UTF-8 as the lone
# surrogate \udcXX (XX the byte), as Python's os.fsdecode does; every other
# escape is standard JSON.
_keyhold_json_unescape() {
    local s=$1 out= c hex code low
    while [[ $s == *\\* ]]; do
        out+=${s%%\\*}
        s=${s#*\\}
        c=${s:0:1}
        s=${s:1}
        case $c in
            b) out+=$'\b' ;;
            f) out+=$'\f' ;;
            n) out+=$'\n' ;;
            r) out+=$'\r' ;;
            t) out+=$'\t' ;;
            u)
                hex=${s:0:4}
                [[ $hex == [0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f] ]] || break
                s=${s:4}
                code=$((16#$hex))
                if ((code >= 0xDC80 && code <= 0xDCFF)); then
                    printf -v _keyhold_bytes "\\x$(printf %02x $((code - 0xDC00)))"
                    out+=$_keyhold_bytes
                    continue
                fi
                if ((code >= 0xD800 && code <= 0xDBFF)) && [[ ${s:0:2} == '\u' ]]; then
                    hex=${s:2:4}
                    [[ $hex == [dD][c-fC-F][0-9A-Fa-f][0-9A-Fa-f] ]] || continue
                    low=$((16#$hex))
                    s=${s:6}
                    code=$((0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00)))
                fi
                ((code == 0 || (code >= 0xD800 && code <= 0xDFFF))) && continue
                _keyhold_utf8 "$code"
                out+=$_keyhold_bytes
                ;;
            *) out+=$c ;;
        esac
    done
    REPLY=$out$s
}

# Stored names, each once, into _keyhold_candidates. They come from
# `keyhold files --json`: every byte of a name survives there, and no
# guess about column widths or spaces is needed. A JSON string cannot hold
# an unescaped quote, so `"name":"` only ever starts the name's own value.
_keyhold_names() {
    local line name
    local -A seen=()
    _keyhold_candidates=()
    while IFS= read -r line; do
        name=${line#*\"name\"}
        name=${name#*:}
        name=${name#*\"}
        name=${name%\"}
        if [[ $name == *\\* ]]; then
            _keyhold_json_unescape "$name"
            name=$REPLY
        fi
        [[ -n $name && -z ${seen[$name]+set} ]] || continue
        seen[$name]=1
        _keyhold_candidates+=("$name")
    done < <(_keyhold_run "$1" files --json |
        LC_ALL=C grep -oE '"name"[[:space:]]*:[[:space:]]*"([^"\\]|\\.)*"')
}

# Import numbers into _keyhold_candidates: `keyhold list` prints import N
# on line N.
_keyhold_imports() {
    local -a lines=()
    local i
    mapfile -t lines < <(_keyhold_run "$1" list)
    _keyhold_candidates=()
    ((${#lines[@]} > 0)) || return
    for ((i = 1; i <= ${#lines[@]}; i++)); do
        _keyhold_candidates+=("$i")
    done
    _keyhold_candidates+=(last)
}

_keyhold() {
    # Bytes, not characters: COMP_POINT counts bytes, and stored names need
    # not be valid in the user's locale.
    local LC_ALL=C
    local line
    if [[ -n ${COMP_LINE+set} ]]; then
        line=${COMP_LINE:0:COMP_POINT}
    else
        line="${COMP_WORDS[*]:0:COMP_CWORD+1}"
    fi

    _keyhold_split "$line"
    local -a words=("${_keyhold_words[@]}")
    local cword=$((${#words[@]} - 1))
    local cur=${words[cword]}

    # The shell replaces only the tail of the word that follows its last
    # word break (':' or '='), or its open quote; that tail is $2. Offered
    # words are whole, so the part before it is cut off them.
    local lead=0
    if [[ $line == *"$2" ]]; then
        _keyhold_split "${line:0:${#line}-${#2}}"
        lead=${#_keyhold_words[${#_keyhold_words[@]} - 1]}
    fi

    COMPREPLY=()
    local -a _keyhold_candidates=()
    local kind=plain
    local command=${words[1]-}

    if ((cword == 1)); then
        if [[ $cur == -* ]]; then
            _keyhold_candidates=(--help -h --version -v)
        else
            _keyhold_candidates=(add list extract files cat verify restore init audit merge forget passwd recovery-key encrypt wizard help)
        fi
    else
        # What stands between the command and the word being completed.
        local -a operands=()
        local i w endopts=0 wants_import=0
        for ((i = 2; i < cword; i++)); do
            w=${words[i]}
            if ((wants_import)); then
                wants_import=0
                continue
            fi
            if ((!endopts)) && [[ $command == @(verify|files|cat|restore|init|audit|merge|forget|passwd|recovery-key|encrypt) ]]; then
                case $w in
                    --) endopts=1; continue ;;
                    --import) [[ $command == @(cat|forget) ]] && wants_import=1; continue ;;
                    -?*) continue ;;
                esac
            fi
            operands+=("$w")
        done

        if ((wants_import)); then
            _keyhold_imports "$1"
            kind=imports
        elif ((!endopts)) && [[ $command == @(cat|forget) && $cur == --import=* ]]; then
            _keyhold_imports "$1"
            _keyhold_candidates=("${_keyhold_candidates[@]/#/--import=}")
            kind=imports
        elif ((cword > 2)) && [[ ${words[cword - 1]} == --output && $command == @(init|recovery-key) ]]; then
            kind=files
        elif ((!endopts)) && [[ $command == @(verify|files|init|audit|passwd|recovery-key|encrypt) || ($command == @(cat|restore|merge|forget) && $cur == -*) ]]; then
            case $command in
                verify) _keyhold_candidates=(--authenticate --json --help) ;;
                init) _keyhold_candidates=(--encrypt --recovery-key --output --help) ;;
                files) _keyhold_candidates=(--json --help) ;;
                audit) _keyhold_candidates=(--within --open --json --help) ;;
                cat) _keyhold_candidates=(--import --help --) ;;
                restore | merge) _keyhold_candidates=(--help --) ;;
                forget) _keyhold_candidates=(--import --yes --help --) ;;
                passwd | encrypt) _keyhold_candidates=(--help) ;;
                recovery-key) _keyhold_candidates=(--output --help) ;;
            esac
        elif [[ $command == forget ]]; then
            _keyhold_names "$1"
            kind=names
        elif ((${#operands[@]} == 0)) && [[ $command == @(add|extract|cat|restore) ]]; then
            case $command in
                add) kind=dirs ;;
                extract | cat) _keyhold_names "$1"; kind=names ;;
                restore) _keyhold_imports "$1"; kind=imports ;;
            esac
        elif ((${#operands[@]} == 1)) && [[ $command == restore ]]; then
            kind=dirs
        elif ((${#operands[@]} == 0)) && [[ $command == merge ]]; then
            kind=files
        fi
    fi

    if [[ $kind == dirs ]]; then
        mapfile -t _keyhold_candidates < <(compgen -d -- "$cur")
    elif [[ $kind == files ]]; then
        mapfile -t _keyhold_candidates < <(compgen -f -- "$cur")
    fi
    local c
    for c in "${_keyhold_candidates[@]}"; do
        [[ $c == "$cur"* ]] && COMPREPLY+=("${c:lead}")
    done
    # Names and directories may hold blanks and quotes: let the shell quote
    # them as it quotes file names. Import numbers keep their order.
    case $kind in
        names | dirs | files) compopt -o filenames 2>/dev/null ;;
        imports) compopt -o nosort 2>/dev/null ;;
    esac
    return 0
}

complete -F _keyhold keyhold
