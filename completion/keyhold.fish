# fish completion for keyhold(1)
#
# Commands and their options; directories after `add` and as the target of
# `restore`; stored names after `extract`, `cat` and `forget`; import numbers (and
# `last`) after `restore`, `cat --import` and `forget --import`. Names and imports are read
# from the vault in the current directory by running keyhold itself, with
# standard input and standard error closed off and a time limit, so a
# missing or damaged vault completes nothing and prints nothing.

# Runs keyhold quietly: no questions can be asked, errors are not shown,
# and a vault locked or slow to read cannot hang the shell.
function __keyhold_run
    if command -q timeout
        timeout 5 $argv </dev/null 2>/dev/null
    else
        $argv </dev/null 2>/dev/null
    end
end

# What the token under the cursor is: options, dirs, names, imports, or
# none. Options end at `--`; `cat --import` takes the next word.
function __keyhold_expects
    set -l words (commandline -opc)
    set -l cur (commandline -ct)
    set -l command $words[2]
    set -l operands
    set -l endopts 0
    set -l wants_import 0
    for w in $words[3..-1]
        if test $wants_import = 1
            set wants_import 0
            continue
        end
        if test $endopts = 0; and contains -- $command verify files cat restore init audit merge forget passwd recovery-key encrypt
            if test "$w" = --
                set endopts 1
                continue
            else if test "$w" = --import
                contains -- $command cat forget; and set wants_import 1
                continue
            else if string match -qr -- '^-.' $w
                continue
            end
        end
        set -a operands $w
    end

    if test $wants_import = 1
        echo imports
    else if test $endopts = 0; and begin
            contains -- $command verify files init audit passwd recovery-key encrypt
            or begin
                contains -- $command cat restore merge forget; and string match -q -- '-*' $cur
            end
        end
        echo options
    else if test (count $operands) = 0
        switch $command
            case add
                echo dirs
            case extract cat forget
                echo names
            case restore
                echo imports
            case merge
                echo files
            case '*'
                echo none
        end
    else if test (count $operands) = 1; and test $command = restore
        echo dirs
    else if test $command = forget
        echo names
    else
        echo none
    end
end

function __keyhold_expects_for --argument-names command kind
    __fish_seen_subcommand_from $command; and test (__keyhold_expects) = $kind
end

# Decodes the body of one JSON string into the bytes it stands for.
# keyhold writes a byte that is not valid UTF-8 as the lone surrogate
# \udcXX (XX the byte); every other escape is standard JSON.
function __keyhold_json_unescape --argument-names s
    set -l out ''
    while set -l parts (string split -m 1 -- '\\' $s)
        and test (count $parts) -eq 2
        set out "$out$parts[1]"
        set -l c (string sub -l 1 -- $parts[2])
        set s (string sub -s 2 -- $parts[2])
        switch $c
            case b
                set out "$out"\b
            case f
                set out "$out"\f
            case n
                set out "$out"\n
            case r
                set out "$out"\r
            case t
                set out "$out"\t
            case u
                set -l hex (string sub -l 4 -- $s)
                string match -qr '^[0-9A-Fa-f]{4}$' -- $hex; or break
                set s (string sub -s 5 -- $s)
                set -l code (math 0x$hex)
                if test $code -ge 56448 -a $code -le 56575 # U+DC80..U+DCFF: one raw byte
                    set out "$out"(printf (printf '\\\\x%02x' (math $code - 56320)))
                    continue
                end
                if test $code -ge 55296 -a $code -le 56319 # a high surrogate, and its low one
                    set -l low (string match -r -- '^\\\\u([dD][c-fC-F][0-9A-Fa-f]{2})' $s)[2]
                    test -n "$low"; or continue
                    set s (string sub -s 7 -- $s)
                    set code (math "65536 + ($code - 55296) * 1024 + (0x$low - 56320)")
                end
                test $code -eq 0 -o \( $code -ge 55296 -a $code -le 57343 \); and continue
                set out "$out"(printf (printf '\\\\U%08x' $code))
            case '*'
                set out "$out$c"
        end
    end
    printf '%s' "$out$s"
end

# Stored names, each once, from `keyhold files --json`: every byte of a
# name survives there. A JSON string cannot hold an unescaped quote, so
# `"name":"` only ever starts the name's own value.
function __keyhold_names
    set -l seen
    for name in (__keyhold_run (commandline -opc)[1] files --json |
            string match -rag -- '"name"\s*:\s*"((?:[^"\\\\]|\\\\.)*)"')
        string match -qr -- '\\\\' $name; and set name (__keyhold_json_unescape $name)
        test -n "$name"; and not contains -- $name $seen; or continue
        set -a seen $name
        printf '%s\n' $name
    end
end

# Import numbers, in vault order, then `last`: `keyhold list` prints
# import N on line N.
function __keyhold_imports
    set -l count (count (__keyhold_run (commandline -opc)[1] list))
    test $count -gt 0; or return
    # One write: fish may interleave a child's output with a builtin's.
    printf '%s\n' (seq $count) last
end

complete -c keyhold -f

set -l commands add list extract files cat verify restore init audit merge forget passwd recovery-key encrypt wizard help
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Print the usage text'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -s v -l version -d 'Print the version banner'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a add -d 'Store a directory as one import'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a list -d 'List the imports'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a extract -d 'Restore one stored file into restore/'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a files -d 'List every stored file'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a cat -d 'Write one stored file to standard output'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Check every import and file'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a restore -d 'Restore a whole import'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a init -d 'Create an empty vault'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a audit -d 'Report expired, expiring, weak and duplicate keys'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a merge -d 'Append the imports of another vault file'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a forget -d 'Take files of one import out of the vault'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a passwd -d 'Change the passphrase of an encrypted vault'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a recovery-key -d 'Make a new recovery key for an encrypted vault'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a encrypt -d 'Encrypt a plaintext vault'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a wizard -d 'Open the full-screen wizard'
complete -c keyhold -n "not __fish_seen_subcommand_from $commands" -a help -d 'Print the usage text'

for command in verify files cat restore init audit merge forget passwd recovery-key encrypt
    complete -c keyhold -n "__keyhold_expects_for $command options" -l help -d 'Print the usage of this command'
end
complete -c keyhold -n '__keyhold_expects_for files options' -l json -d 'Print one JSON document'
complete -c keyhold -n '__keyhold_expects_for verify options' -l authenticate -d 'Check the imports with the passphrase'
complete -c keyhold -n '__keyhold_expects_for verify options' -l json -d 'Print one JSON object'
complete -c keyhold -n '__keyhold_expects_for init options' -l encrypt -d 'Seal the contents under a passphrase'
complete -c keyhold -n '__keyhold_expects_for init options' -l recovery-key -d 'Make a recovery key too'
complete -c keyhold -n '__keyhold_expects_for init options' -l output -r -F -d 'Write the recovery key to this file'
complete -c keyhold -n '__keyhold_expects_for recovery-key options' -l output -r -F -d 'Write the recovery key to this file'
complete -c keyhold -n '__keyhold_expects_for audit options' -l within -x -d 'The window for expiring, in days'
complete -c keyhold -n '__keyhold_expects_for audit options' -l open -d 'Open files stored without key facts'
complete -c keyhold -n '__keyhold_expects_for audit options' -l json -d 'Print one JSON object'
# The option's own argument, after a blank or '=', in vault order.
complete -c keyhold -n '__keyhold_expects_for cat options; or __keyhold_expects_for cat imports' \
    -l import -x -k -a '(__keyhold_imports)' -d 'The copy stored in this import'
complete -c keyhold -n '__keyhold_expects_for forget options; or __keyhold_expects_for forget imports' \
    -l import -x -k -a '(__keyhold_imports)' -d 'The import whose files are forgotten'
complete -c keyhold -n '__keyhold_expects_for forget options' -l yes -d 'Ask no question'
for command in cat restore merge forget
    complete -c keyhold -n "__keyhold_expects_for $command options" -a -- -d 'End of options'
end

complete -c keyhold -n '__keyhold_expects_for add dirs; or __keyhold_expects_for restore dirs' \
    -a '(__fish_complete_directories (commandline -ct))'
complete -c keyhold -n '__keyhold_expects_for extract names; or __keyhold_expects_for cat names; or __keyhold_expects_for forget names' \
    -a '(__keyhold_names)' -d 'Stored file'
complete -c keyhold -n '__keyhold_expects_for merge files' -F
complete -c keyhold -k -n '__keyhold_expects_for restore imports' \
    -a '(__keyhold_imports)' -d Import
