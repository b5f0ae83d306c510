#!/usr/bin/env zsh
# Prints what zsh completes a command line to, one match a line: an
# interactive zsh in a pseudo-terminal, whose compadd prints each match
# between two NUL lines.
#
#   zsh -f zsh_complete.zsh FOLDER_OF_COMPLETIONS 'wavwrap -f s16'
zmodload zsh/zpty || exit 77
folder=$1 line=$2
zpty z zsh -f -i
zpty -w z "PROMPT=''; RPROMPT=''; PATH=${(q)PATH}"
zpty -w z "fpath=(${(q)folder} \$fpath)"
zpty -w z 'autoload -U compinit; compinit -u -D'
zpty -w z "zstyle ':completion:*' list-grouped false"
zpty -w z "zstyle ':completion:*' insert-tab false"
zpty -w z "zstyle ':completion:*' list-separator ''"
zpty -w z 'compadd () {
  if [[ ${@[1,(i)(-|--)]} == *-(O|A|D)\ * ]]; then
    builtin compadd "$@"
    return $?
  fi
  typeset -a __hits
  builtin compadd -A __hits "$@"
  (( $#__hits )) || return 1
  local hit
  for hit in $__hits; do echo -E - "MATCH:$hit"; done
}'
zpty -w z "bindkey '^I' complete-word"
zpty -w z "null-line () { echo -E - \$'\\0' }"
zpty -w z 'compprefuncs=( null-line )'
zpty -w z 'comppostfuncs=( null-line exit )'
zpty -w z "$line"$'\t'
zpty -r z out '*exit*' 2>/dev/null
integer seen=0
while zpty -r z chunk; do out+=$chunk; done 2>/dev/null
print -r -- $out | tr -d '\r' | sed -n 's/^MATCH://p'
