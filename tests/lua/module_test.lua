-- Loading the module: the table, the global, the version.
local t = require "helpers"
local vostel = require "vostel"

local names = {"alphagray", "expand", "makepng", "opaque", "ver"}

return {
  {"require returns the table that is also the global", check = function()
    t.eq(type(vostel), "table")
    t.eq(rawget(_G, "vostel"), vostel, "global vostel")
    t.eq(package.loaded.vostel, vostel, "package.loaded.vostel")
  end},
  {"the table holds exactly the module's functions", check = function()
    local got = {}
    for k, v in pairs(vostel) do
      t.eq(type(v), "function", k)
      got[#got + 1] = k
    end
    table.sort(got)
    t.same(got, names, "functions")
  end},
  {"ver", vostel.ver, {}, {4097}},
  {"ver ignores its arguments", vostel.ver, {1, "x", {}, nil, true}, {4097}},
  {"ver reads as the project's version: 4, 4 and 8 bits", check = function()
    local major, minor, patch = t.slurp(t.root .. "/CMakeLists.txt"):match(
      "project%(vostel VERSION (%d+)%.(%d+)%.(%d+)")
    t.eq(vostel.ver(), major * 4096 + minor * 256 + patch, "ver")
  end},
  {"opening again refills the table it finds", check = function()
    vostel.extra = 1
    vostel.ver = nil
    package.loaded.vostel = nil
    local again = require "vostel"
    t.eq(again, vostel, "same table")
    t.eq(again.extra, 1, "other keys are kept")
    t.eq(again.ver(), 4097)
    again.extra = nil
  end},
  {"with none loaded, opening fills the global table", check = function()
    local mine = {}
    package.loaded.vostel = nil
    _G.vostel = mine
    local got = require "vostel"
    t.eq(got, mine, "the global's table")
    t.eq(package.loaded.vostel, mine, "package.loaded.vostel")
    t.eq(mine.ver(), 4097)
  end},
  {"a global of another type is a name conflict, as in 5.1", check = function()
    package.loaded.vostel = nil
    _G.vostel = 5
    local ok, err = pcall(require, "vostel")
    _G.vostel = nil
    t.eq(ok, false, "require")
    t.eq(tostring(err):find("name conflict for module 'vostel'", 1, true)
      ~= nil, true, tostring(err))
    -- Nothing is left half made: the next open starts afresh.
    package.loaded.vostel = nil
    local again = require "vostel"
    t.eq(rawget(_G, "vostel"), again, "global vostel")
    t.eq(again.ver(), 4097)
  end},
}
