#!/usr/bin/env python3
"""Finds words handed to Dear ImGui or the launcher's widgets as a bare literal, not through
tr(), trl() or trn(): a text no catalogue can reach. Usage: check_wrapped.py SOURCES..."""
import re
import sys

# Calls whose first text argument (after a colour, for the coloured ones) a player reads.
CALLS = (r"(?:ImGui::)(?:Text|TextUnformatted|TextWrapped|TextColored|TextDisabled|BulletText|LabelText|SetTooltip|"
         r"SeparatorText|Button|SmallButton|Checkbox|Selectable|MenuItem|BeginMenu|TreeNode|CollapsingHeader|"
         r"BeginTabItem|RadioButton|SliderInt|SliderFloat|InputText|InputTextMultiline|InputTextWithHint|BeginCombo|"
         r"Combo|TableSetupColumn|BeginPopupModal|OpenPopup|Begin)"
         r"|(?:ui::)?(?:section_title|wrapped_text|dim_wrapped|note_beside|checkbox|toggle|option_combo|scaled_slider|"
         r"button_width)")
CALL = re.compile(r"\b(" + CALLS + r")\(\s*(?:[A-Za-z_][\w:.>-]*(?:\([^()]*\))?\s*,\s*)?\"((?:[^\"\\]|\\.)*)\"")
WORD = re.compile(r"[A-Za-z]{2}")
# A constant the code translates where it is shown (tr(kName), trl(kName)) ...
SHOWN = re.compile(r"\btr[ln]?\((k[A-Z]\w*)\b")
# ... is marked for the catalogue where it is written: kName = tr_noop("...").
DEFINED = re.compile(r"\b(k[A-Z]\w*)(?:\[\])?\s*=\s*\"((?:[^\"\\]|\\.)*)\"")


def main(paths):
    found = 0
    sources = {path: open(path, encoding="utf-8").read() for path in paths}
    shown = {m.group(1) for text in sources.values() for m in SHOWN.finditer(text)}
    for path, text in sources.items():
        for n, line in enumerate(text.splitlines(), 1):
            for m in DEFINED.finditer(line):
                if m.group(1) in shown and WORD.search(m.group(2).split("##", 1)[0]):
                    print(f"{path}:{n}: {m.group(1)} = \"{m.group(2)}\" is shown translated but not marked tr_noop()")
                    found += 1
    for path in paths:
        with open(path, encoding="utf-8") as f:
            for n, line in enumerate(f, 1):
                for m in CALL.finditer(line):
                    text = m.group(2)
                    visible = text.split("##", 1)[0]
                    if WORD.search(visible):
                        print(f"{path}:{n}: {m.group(1)}(\"{text}\") is not translated")
                        found += 1
    if found:
        print(f"{found} texts to pass through tr(), trl() or trn()")
        return 1
    print("texts: every literal shown passes through the catalogue")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
