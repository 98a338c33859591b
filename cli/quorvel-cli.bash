# bash completion for quorvel-cli: the options, the values of --patch, folders
# for --preview, and whole file names, spaces and brackets and all, quoted as
# the shell needs them (my\ face.tim, Game\ \(Track\ 1\).bin): TIM files and
# folders to walk, or with --scan any file. bash-completion's helpers read
# what was typed (quotes, backslashes, --name=VALUE) where they are loaded.

# Names in the folder of what is typed, one to a line so that no name is
# split: -d folders only; a pattern, folders and the files it matches.
_quorvel_cli_names() {
  if declare -F _filedir >/dev/null; then
    _filedir "$@"
    return
  fi
  compopt -o filenames 2>/dev/null
  if [[ ${1-} == -d ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur")
  elif [[ ${1-} ]]; then
    mapfile -t COMPREPLY < <(compgen -d -- "$cur"; compgen -f -X "!*.$1" -- "$cur")
  else
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}

_quorvel_cli() {
  local cur prev words cword split=false
  if declare -F _init_completion >/dev/null; then
    _init_completion -s || return
  else
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
    cur=${words[cword]}
    prev=${words[cword - 1]}
    # --name=VALUE: the shell makes three words of it.
    if [[ $prev == = ]] && ((cword > 1)); then
      prev=${words[cword - 2]}
    elif [[ $cur == = ]]; then
      prev=${words[cword - 1]}
      cur=
    fi
  fi
  case $prev in
    --preview)
      _quorvel_cli_names -d
      return
      ;;
    --patch)
      mapfile -t COMPREPLY < <(compgen -W 'ppf xdelta' -- "$cur")
      return
      ;;
  esac
  $split && return

  local i scan=false ended=false
  for ((i = 1; i < cword; i++)); do
    if ! $ended; then
      [[ ${words[i]} == -- ]] && ended=true
      [[ ${words[i]} == --scan ]] && scan=true
    fi
  done
  if ! $ended && [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W '--semi-transparent --no-semi-transparent --black-transparent
      --no-black-transparent --backup --no-backup -n --dry-run -v --verbose --json -r --recursive
      --large-palettes --restore --preview --scan --patch -h --help --version --' -- "$cur")
    return
  fi
  # TIM files (any letter case) and folders to walk; with --scan, any file.
  if $scan; then
    _quorvel_cli_names
  else
    _quorvel_cli_names '[tT][iI][mM]'
  fi
}
complete -F _quorvel_cli quorvel-cli
