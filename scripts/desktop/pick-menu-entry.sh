#!/usr/bin/env bash
# A menu without a person, for the notification server's context menu: reads
# the menu's lines on stdin and prints the one for the action whose key is
# written in the file $VELMOA_DUNST_PICK (lines end in "[ID,KEY]"). No file,
# or no such action, prints nothing: the menu was dismissed.
key=""
[ -n "${VELMOA_DUNST_PICK:-}" ] && [ -f "$VELMOA_DUNST_PICK" ] && IFS= read -r key <"$VELMOA_DUNST_PICK"
chosen=""
while IFS= read -r line || [ -n "$line" ]; do
  if [ -z "$chosen" ] && [ -n "$key" ] && [[ "$line" == *",$key]" ]]; then
    chosen=$line
  fi
done
[ -n "$chosen" ] && printf '%s\n' "$chosen"
exit 0
