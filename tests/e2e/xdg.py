"""What a desktop does with desktop entries: reading one, turning its Exec key
into an argument list, and finding the entries it starts at log-in.

Follows freedesktop.org's rules for desktop entries and for autostart as far
as a desktop session needs them to decide what to run.
"""

import os
import shutil

_STRING_ESCAPES = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}


def read_entry(path):
    """The keys of the [Desktop Entry] group, with string escapes undone."""
    values, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line.strip() or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line.strip()
                continue
            if group != "[Desktop Entry]" or "=" not in line:
                continue
            key, _, value = line.partition("=")
            values[key.strip()] = unescape(value.strip())
    return values


def unescape(value):
    out, i = [], 0
    while i < len(value):
        c = value[i]
        if c == "\\" and i + 1 < len(value) and value[i + 1] in _STRING_ESCAPES:
            out.append(_STRING_ESCAPES[value[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def exec_argv(exec_value):
    """The argument list of an Exec value whose string escapes are already undone:
    arguments split at blanks, double-quoted arguments with \\", \\`, \\$ and
    \\\\ unescaped, %% as %, other field codes dropped (nothing is opened)."""
    argv, arg, in_arg, quoted, i = [], [], False, False, 0
    while i < len(exec_value):
        c = exec_value[i]
        if quoted:
            if c == "\\" and i + 1 < len(exec_value) and exec_value[i + 1] in '"`$\\':
                arg.append(exec_value[i + 1])
                i += 1
            elif c == "%" and exec_value[i + 1:i + 2] == "%":
                arg.append("%")
                i += 1
            elif c == '"':
                quoted = False
            else:
                arg.append(c)
        elif c == '"':
            quoted, in_arg = True, True
        elif c in " \t":
            if in_arg:
                argv.append("".join(arg))
                arg, in_arg = [], False
        elif c == "%" and i + 1 < len(exec_value):
            if exec_value[i + 1] == "%":
                arg.append("%")
                in_arg = True
            i += 1
        else:
            arg.append(c)
            in_arg = True
        i += 1
    if quoted:
        raise ValueError(f"unterminated quote in Exec value {exec_value!r}")
    if in_arg:
        argv.append("".join(arg))
    return argv


def _found(program, path_env):
    if os.sep in program:
        return os.access(program, os.X_OK)
    return shutil.which(program, path=path_env) is not None


def autostart_commands(env, desktop="X-Test"):
    """(entry path, argv) of each entry a desktop session starts at log-in,
    given the session's environment: the user's autostart folder first, then
    those of XDG_CONFIG_DIRS; an entry of the same name in an earlier folder
    hides the later one. Skipped are entries that are Hidden, not for this
    desktop, not of type Application, or whose TryExec is not found."""
    home = env["HOME"]
    config_home = env.get("XDG_CONFIG_HOME") or ""
    if not config_home.startswith("/"):
        config_home = os.path.join(home, ".config")
    dirs = [config_home] + [d for d in (env.get("XDG_CONFIG_DIRS") or "/etc/xdg").split(":")
                            if d.startswith("/")]
    seen, commands = set(), []
    for base in dirs:
        folder = os.path.join(base, "autostart")
        if not os.path.isdir(folder):
            continue
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".desktop") or name in seen:
                continue
            seen.add(name)
            path = os.path.join(folder, name)
            entry = read_entry(path)
            if (entry.get("Type") != "Application" or entry.get("Hidden") == "true"
                    or entry.get("X-GNOME-Autostart-enabled") == "false"):
                continue
            only = [d for d in entry.get("OnlyShowIn", "").split(";") if d]
            if only and desktop not in only:
                continue
            if desktop in entry.get("NotShowIn", "").split(";"):
                continue
            if entry.get("TryExec") and not _found(entry["TryExec"], env.get("PATH")):
                continue
            if "Exec" in entry:
                commands.append((path, exec_argv(entry["Exec"])))
    return commands
