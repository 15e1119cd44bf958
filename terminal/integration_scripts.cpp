// The two shell start files. Their bytes are compared on every write: any change here rewrites
// them once at the next daemon start.
#include "terminal/integration.hpp"

namespace brelk::terminal::integration {

std::string_view zshenv_text() {
  static constexpr std::string_view text = R"ZSH(# Brelk shell integration for zsh, reached through ZDOTDIR.
# It prints the prompt marks of the terminal and otherwise leaves the shell as the user made it.
typeset -g __brelk_nonce=
if [[ "${BRELK_NONCE_FD-}" == 3 ]]; then
  IFS= read -r __brelk_nonce 2>/dev/null <&3
  exec 3<&-
fi
unset BRELK_NONCE_FD
if [[ -n "${BRELK_USER_ZDOTDIR+set}" ]]; then
  ZDOTDIR="$BRELK_USER_ZDOTDIR"
else
  unset ZDOTDIR
fi
unset BRELK_USER_ZDOTDIR
if [[ -f "${ZDOTDIR:-$HOME}/.zshenv" ]]; then
  source "${ZDOTDIR:-$HOME}/.zshenv"
fi
if [[ -o interactive && -n "$__brelk_nonce" ]]; then
  typeset -gi __brelk_ran=0 __brelk_first=1
  typeset -g __brelk_hex=0123456789ABCDEF
  __brelk_precmd() {
    local -i __brelk_status=$?
    if (( __brelk_first )); then
      __brelk_first=0
      precmd_functions=(__brelk_precmd ${precmd_functions:#__brelk_precmd})
    fi
    if (( __brelk_ran )); then
      __brelk_ran=0
      print -rn -- $'\e]133;D;'"${__brelk_status};n=${__brelk_nonce}"$'\a'
    fi
    print -rn -- $'\e]133;A;n='"${__brelk_nonce}"$'\a'
    return $__brelk_status
  }
  __brelk_preexec() {
    setopt local_options no_multibyte no_ksh_arrays no_extended_glob
    local __brelk_line="${1[1,1024]}" __brelk_out= __brelk_c
    local -i __brelk_i __brelk_n
    for (( __brelk_i = 1; __brelk_i <= ${#__brelk_line}; __brelk_i++ )); do
      __brelk_c="${__brelk_line[__brelk_i]}"
      case "$__brelk_c" in
        [A-Za-z0-9._\~/,:=@+-]) __brelk_out+="$__brelk_c" ;;
        *)
          __brelk_n=$(( #__brelk_c ))
          (( __brelk_n < 0 )) && (( __brelk_n += 256 ))
          __brelk_out+="%${__brelk_hex[__brelk_n / 16 + 1]}${__brelk_hex[__brelk_n % 16 + 1]}"
          ;;
      esac
    done
    __brelk_ran=1
    print -rn -- $'\e]133;C;n='"${__brelk_nonce};cmd=${__brelk_out}"$'\a'
  }
  autoload -Uz add-zsh-hook
  add-zsh-hook precmd __brelk_precmd
  add-zsh-hook preexec __brelk_preexec
fi
)ZSH";
  return text;
}

std::string_view bash_rc_text() {
  static constexpr std::string_view text = R"BASH(# Brelk shell integration for bash, read in place of ~/.bashrc (bash --rcfile <this file> -i).
# It reads the user's start files as a login shell would and prints the prompt marks of the
# terminal; it prints nothing else and changes no prompt or history setting.
__brelk_nonce=
if [ "${BRELK_NONCE_FD-}" = 3 ]; then
  IFS= read -r __brelk_nonce 2>/dev/null <&3
  exec 3<&-
fi
unset BRELK_NONCE_FD
if [ -f /etc/profile ]; then
  . /etc/profile
fi
if [ -f "${HOME}/.bash_profile" ]; then
  . "${HOME}/.bash_profile"
elif [ -f "${HOME}/.bash_login" ]; then
  . "${HOME}/.bash_login"
elif [ -f "${HOME}/.profile" ]; then
  . "${HOME}/.profile"
fi
__brelk_old="$(trap -p DEBUG)"
trap - DEBUG
if [[ $- != *i* || -z "$__brelk_nonce" ]]; then
  eval "$__brelk_old"
  unset __brelk_old __brelk_nonce
else
  __brelk_ran=0
  __brelk_at_prompt=0
  __brelk_in_prompt=0
  __brelk_status=0

  # The first 1024 bytes of a typed line, with every byte outside a small safe set as %XX.
  __brelk_command() {
    __brelk_at_prompt=0
    __brelk_ran=1
    local LC_ALL=C
    local __brelk_line="${1:0:1024}" __brelk_out= __brelk_c __brelk_n __brelk_i
    for (( __brelk_i = 0; __brelk_i < ${#__brelk_line}; __brelk_i++ )); do
      __brelk_c="${__brelk_line:__brelk_i:1}"
      case "$__brelk_c" in
        [A-Za-z0-9._~/,:=@+-]) __brelk_out="$__brelk_out$__brelk_c" ;;
        *)
          printf -v __brelk_n '%d' "'$__brelk_c"
          if (( __brelk_n < 0 )); then (( __brelk_n += 256 )); fi
          printf -v __brelk_c '%%%02X' "$__brelk_n"
          __brelk_out="$__brelk_out$__brelk_c"
          ;;
      esac
    done
    printf '\033]133;C;n=%s;cmd=%s\007' "$__brelk_nonce" "$__brelk_out"
  }

  __brelk_prompt_marks() {
    if [ "$__brelk_ran" = 1 ]; then
      __brelk_ran=0
      printf '\033]133;D;%s;n=%s\007' "$1" "$__brelk_nonce"
    fi
    printf '\033]133;A;n=%s\007' "$__brelk_nonce"
    __brelk_in_prompt=0
    __brelk_at_prompt=1
  }

  if [ -n "${__bp_imported-}" ]; then
    # bash-preexec runs the hooks; it owns the DEBUG trap and PROMPT_COMMAND.
    eval "$__brelk_old"
    __brelk_preexec() { __brelk_command "$1"; }
    __brelk_precmd() { __brelk_prompt_marks "$?"; }
    preexec_functions+=(__brelk_preexec)
    precmd_functions+=(__brelk_precmd)
  else
    __brelk_entry='${__brelk_nonce:+__brelk_prompt}'
    __brelk_learn=1
    __brelk_first=
    __brelk_tail=0
    __brelk_nostatus=0

    # All of PROMPT_COMMAND as one text (its elements joined by newlines).
    __brelk_text() {
      local IFS=$'\n'
      __brelk_now="${PROMPT_COMMAND[*]-}"
    }

    # Puts the entry, after a newline, at the end of what PROMPT_COMMAND runs last.
    __brelk_place() {
      local __brelk_e=$'\n'"$__brelk_entry" __brelk_v __brelk_k __brelk_last=
      local __brelk_decl
      __brelk_decl="$(declare -p PROMPT_COMMAND 2>/dev/null)"
      local -a __brelk_keys=()
      case "$__brelk_decl" in
        "declare -a"*) __brelk_keys=("${!PROMPT_COMMAND[@]}") ;;
      esac
      if [ "${#__brelk_keys[@]}" -gt 0 ] && [ "${__brelk_keys[*]}" != 0 ] &&
         { [ "${BASH_VERSINFO[0]}" -gt 5 ] ||
           { [ "${BASH_VERSINFO[0]}" -eq 5 ] && [ "${BASH_VERSINFO[1]}" -ge 1 ]; }; }; then
        for __brelk_k in "${__brelk_keys[@]}"; do
          __brelk_v="${PROMPT_COMMAND[$__brelk_k]}"
          __brelk_v="${__brelk_v//"$__brelk_e"/}"
          if [ "$__brelk_v" = "$__brelk_entry" ]; then __brelk_v=; fi
          PROMPT_COMMAND[$__brelk_k]="$__brelk_v"
          __brelk_last="$__brelk_k"
        done
        __brelk_v="${PROMPT_COMMAND[$__brelk_last]}"
        if [ -z "$__brelk_v" ]; then
          PROMPT_COMMAND[$__brelk_last]="$__brelk_entry"
        else
          PROMPT_COMMAND[$__brelk_last]="$__brelk_v$__brelk_e"
        fi
      else
        __brelk_v="${PROMPT_COMMAND-}"
        __brelk_v="${__brelk_v//"$__brelk_e"/}"
        if [ "$__brelk_v" = "$__brelk_entry" ]; then __brelk_v=; fi
        if [ -z "$__brelk_v" ]; then
          PROMPT_COMMAND="$__brelk_entry"
        else
          PROMPT_COMMAND="$__brelk_v$__brelk_e"
        fi
      fi
      __brelk_text
      __brelk_pc="$__brelk_now"
    }

    # The entry's command: the last command of PROMPT_COMMAND.
    __brelk_prompt() {
      __brelk_text
      if [ "$__brelk_now" != "$__brelk_pc" ]; then
        case "$__brelk_now" in
          "$__brelk_pc"*) __brelk_tail=1 ;;
          *) __brelk_nostatus=1 ;;
        esac
        __brelk_place
      fi
      if [ "$__brelk_nostatus" = 1 ]; then __brelk_ran=0; fi
      __brelk_prompt_marks "$__brelk_status"
      if [ "$__brelk_tail" = 1 ]; then
        __brelk_tail=0
        __brelk_at_prompt=0
      fi
      return "$__brelk_status"
    }

    # Called by the trap at a prompt, at its first run and at the first command of
    # PROMPT_COMMAND; $1 is the status before the trap, $2 the value of $_ (kept as the last
    # argument, so $_ is the same after the call).
    __brelk_debug() {
      if [ "${#FUNCNAME[@]}" -gt 1 ]; then return 0; fi
      if [ "${BASH_VERSINFO[0]}" -ge 4 ] && [ -n "${READLINE_POINT+set}" ]; then return 0; fi
      if [ "$__brelk_learn" = 1 ]; then
        __brelk_learn=0
        __brelk_first="$BASH_COMMAND"
      fi
      if [ "$BASH_COMMAND" = "$__brelk_first" ]; then
        if [ "$__brelk_in_prompt" != 1 ]; then
          __brelk_in_prompt=1
          __brelk_at_prompt=0
          __brelk_status="$1"
        fi
        return 0
      fi
      if [ "$__brelk_at_prompt" = 1 ]; then
        __brelk_command "$BASH_COMMAND"
      fi
      return 0
    }

    # Returns the kept status; its last argument sets $_ back.
    __brelk_return() { return "$1"; }

    __brelk_place
    __brelk_user=
    if [ -n "$__brelk_old" ]; then
      __brelk_grab() { __brelk_user="$2"; }
      eval "__brelk_grab ${__brelk_old#trap }"
      unset -f __brelk_grab
    fi
    __brelk_trap='case "${__brelk_at_prompt}${__brelk_learn}${BASH_COMMAND}" in 1*|01*|"00${__brelk_first}") __brelk_debug "$?" "$_";; esac'
    if [ -n "$__brelk_user" ]; then
      # The user's trap runs after the integration's part, with $? and $_ of the command.
      trap -- '__brelk_s=$? __brelk_u=$_; case "${__brelk_at_prompt}${__brelk_learn}${BASH_COMMAND}" in 1*|01*|"00${__brelk_first}") __brelk_debug "$__brelk_s" "$__brelk_u";; esac; case "$BASH_COMMAND" in "$__brelk_entry") ;; *) __brelk_return "$__brelk_s" "$__brelk_u"; '"$__brelk_user"' ;; esac' DEBUG
    else
      trap -- "$__brelk_trap" DEBUG
    fi
    unset __brelk_trap
  fi
  unset __brelk_old
fi
)BASH";
  return text;
}

}  // namespace brelk::terminal::integration
