-- Every Lua type in every argument position: no call raises, each returns
-- its status result.
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"

local full = buffer.new(64, 1)
local light = vhost.light(full)

-- name, value, whether it gives an address as a buffer. As sizes, every
-- value here reads as at most 2, so the 64-word buffers always suffice.
local values = {
  {"nil", nil, false},
  {"false", false, false},
  {"true", true, false},
  {"number 2", 2, false},
  {"number -3.5", -3.5, false},
  {"number 2^40", 2 ^ 40, false},
  {"numeric string", "2", false},
  {"string", "out.png", false},
  {"empty string", "", false},
  {"table", {}, false},
  {"function", print, false},
  {"thread", coroutine.create(function() end), false},
  {"full userdata", full, true},
  {"light userdata", light, true},
}

-- Each function with a baseline argument list that succeeds, and which
-- positions hold buffers.
local functions = {
  {"opaque", {full, 2, 2}, {true, false, false}},
  {"alphagray", {full, 2, 2}, {true, false, false}},
  {"expand", {full, 2, 2, vhost.light(full, 64)}, {true, false, false, true}},
}

-- makepng writes files under names given as strings or numbers: its cases
-- run inside a temporary folder, standard error captured.
local have_probe, probe = pcall(require, "pngprobe")
local scratch = have_probe and assert(probe.tempdir())
if have_probe then
  functions[#functions + 1] = {"makepng", {full, 2, 2, "bad.png"},
    {true, false, false, false}}
end
local function in_scratch(...)
  local here = assert(probe.getcwd())
  assert(probe.chdir(scratch))
  local r = t.pack(pcall(probe.capture, vostel.makepng, ...))
  assert(probe.chdir(here))
  if not r[1] then
    error(r[2], 0)
  end
  return t.unpack(r, 3, r.n)
end

local function status_ok(name, r)
  if name == "alphagray" then
    t.eq(r.n, 1, "result count")
    t.eq(type(r[1]), "boolean")
  elseif name == "makepng" and r[2] == "Invalid argument" then
    t.same(r, {false, "Invalid argument"})
  elseif r[1] == true then
    t.eq(r.n, 1, "result count")
  else
    t.same(r, {false, "Generic error"})
  end
end

local cases = {}
for _, f in ipairs(functions) do
  local name, base, is_buffer = f[1], f[2], f[3]
  local fn = name == "makepng" and in_scratch or vostel[name]
  for pos = 1, #base do
    for _, v in ipairs(values) do
      cases[#cases + 1] = {name .. " arg " .. pos .. " = " .. v[1],
        check = function()
          local args = {t.unpack(base, 1, #base)}
          args[pos] = v[2]
          local r = t.pack(pcall(fn, t.unpack(args, 1, #base)))
          t.eq(r[1], true, "no error raised")
          table.remove(r, 1)
          r.n = r.n - 1
          status_ok(name, r)
          if is_buffer[pos] then
            -- A buffer position fails exactly when no address is given.
            t.eq(r[1], v[3], "success")
          end
        end}
    end
  end
  cases[#cases + 1] = {name .. " with extra arguments", check = function()
    local r = t.pack(pcall(fn, base[1], base[2], base[3], base[4],
      "extra", {}, nil, print))
    t.same(r, {true, true})
  end}
  cases[#cases + 1] = {name .. " with no arguments", check = function()
    local r = t.pack(pcall(fn))
    t.eq(r[1], true, "no error raised")
    table.remove(r, 1)
    r.n = r.n - 1
    t.eq(r[1], false)
    status_ok(name, r)
  end}
end

cases[#cases + 1] = {"ver with any arguments", check = function()
  for _, v in ipairs(values) do
    t.same(t.pack(pcall(vostel.ver, v[2], v[2])), {true, 4097})
  end
end}

if have_probe then
  cases[#cases + 1] = {"makepng's folder is removed", check = function()
    for _, file in ipairs(assert(probe.listdir(scratch))) do
      assert(probe.remove(scratch .. "/" .. file))
    end
    assert(probe.remove(scratch))
  end}
end

return cases
