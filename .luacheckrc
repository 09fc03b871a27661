-- luacheck configuration for the project's Lua files.
std = "lua51"
exclude_files = {"build*/**", "out/**"}

-- The Lua tests run under Lua 5.1 to 5.4 and LuaJIT, and pick what each
-- has (table.unpack, debug.setuservalue).
files["tests/lua"] = {std = "max"}

-- Definitions for the language server: functions without bodies.
files["types"] = {unused_args = false}

-- mpv scripts run with mpv's API in the global mp, under mpv's Lua (5.2
-- in Debian's).
files["examples/mpv"] = {std = "lua52", read_globals = {"mp"}}
files["tests/mpv"] = {std = "lua52", read_globals = {"mp"}}
