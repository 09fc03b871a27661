-- vostel.buffer: buffers laid out as vostel reads them, and the usual Lua
-- errors for arguments it cannot use.
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"

local cases = {}
local function case(name, check)
  cases[#cases + 1] = {name, check = check}
end

-- The four bytes of a word as they lie in memory: blue, green, red, alpha.
local function le(word)
  local s = ""
  for _ = 1, 4 do
    s = s .. string.char(word % 256)
    word = math.floor(word / 256)
  end
  return s
end

-- Calls fn and expects a "bad argument" error naming argument n.
local function refused(n, fn, ...)
  local ok, err = pcall(fn, ...)
  t.eq(ok, false, "raised")
  if not tostring(err):find("bad argument #" .. n, 1, true) then
    error("error is not about argument #" .. n .. ": " .. tostring(err), 2)
  end
end

case("the module sets no global and leaves vostel's table alone", function()
  t.eq(package.loaded["vostel.buffer"], buffer, "package.loaded")
  t.eq(rawget(_G, "buffer"), nil, "global buffer")
  t.eq(vostel.buffer, nil, "vostel.buffer")
  t.eq(type(buffer.new), "function")
end)

case("a block of exactly w x h words, rows top first", function()
  local b = buffer.new(3, 2, 0x80112233)
  t.same({buffer.size(b)}, {3, 2})
  buffer.set(b, 2, 1, 0x01020304)
  buffer.set(b, 0, 1, 0xFE000001)
  t.eq(buffer.tostring(b), le(0x80112233):rep(3) .. le(0xFE000001)
    .. le(0x80112233) .. le(0x01020304))
  -- vostel sees the same block, and nothing beyond it.
  t.same({vostel.opaque(b, 3, 2)}, {true})
  t.same({vostel.opaque(b, 7, 1)}, {false, "Generic error"})
  t.same({vostel.expand(b, 3, 1, buffer.new(6, 1))}, {true})
  t.same({vostel.expand(b, 3, 1, buffer.new(5, 1))}, {false, "Generic error"})
  t.eq(buffer.get(b, 2, 1), 0xFF020304, "word written by opaque")
end)

case("new fills with 0 by default; fill rewrites every word", function()
  local b = buffer.new(2, 2)
  t.eq(buffer.tostring(b), ("\0"):rep(16))
  buffer.fill(b, 0xFFABCDEF)
  t.eq(buffer.tostring(b), le(0xFFABCDEF):rep(4))
end)

case("words are 0 to 2^32 - 1; negative 32-bit values wrap", function()
  local b = buffer.new(1, 1)
  for _, v in ipairs({{0xFFFFFFFF, 0xFFFFFFFF}, {-1, 0xFFFFFFFF},
    {-2 ^ 31, 0x80000000}, {"16", 16}, {0, 0}}) do
    buffer.set(b, 0, 0, v[1])
    t.eq(buffer.get(b, 0, 0), v[2], tostring(v[1]))
  end
  for _, v in ipairs({2 ^ 32, -2 ^ 31 - 1, 1.5, 0 / 0, 1 / 0, "x", {}}) do
    refused(4, buffer.set, b, 0, 0, v)
    refused(2, buffer.fill, b, v)
    refused(3, buffer.new, 1, 1, v)
  end
  t.eq(buffer.get(b, 0, 0), 0, "unchanged by refused words")
end)

case("fromstring and tostring carry the raw bytes both ways", function()
  local bytes = "\1\2\3\4\5\6\7\8\9\10\11\12"
  local b = buffer.fromstring(bytes, 3, 1)
  t.same({buffer.size(b)}, {3, 1})
  t.eq(buffer.get(b, 1, 0), 0x08070605)
  t.eq(buffer.tostring(b), bytes)
  t.eq(buffer.tostring(buffer.fromstring("", 0, 7)), "")
  refused(1, buffer.fromstring, bytes, 2, 1)
  refused(1, buffer.fromstring, bytes .. "\0", 3, 1)
  refused(1, buffer.fromstring, nil, 0, 0)
end)

-- Two rows of two pixels, their bytes 1 to 16 in order, each row followed
-- by `pad` bytes of padding; the last row's padding too when `last`.
local function rows(pad, last)
  local s = ""
  for r = 0, 1 do
    for i = 1, 8 do
      s = s .. string.char(r * 8 + i)
    end
    if r == 0 or last then
      s = s .. ("z"):rep(pad)
    end
  end
  return s
end

-- order, stride (nil: none given), bytes, the four words.
local from_cases = {
  {"bgra", nil, rows(0), {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
  {nil, 8, rows(0), {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
  {"bgra", 12, rows(4, true), {0x04030201, 0x08070605, 0x0C0B0A09,
    0x100F0E0D}},
  {"bgra", 12, rows(4), {0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D}},
  {"rgba", nil, rows(0), {0x04010203, 0x08050607, 0x0C090A0B, 0x100D0E0F}},
  {"bgr0", 12, rows(4, true), {0xFF030201, 0xFF070605, 0xFF0B0A09,
    0xFF0F0E0D}},
  {"rgb0", 64, rows(56, true), {0xFF010203, 0xFF050607, 0xFF090A0B,
    0xFF0D0E0F}},
}
case("fromstring: byte orders, and rows a stride apart", function()
  for i, c in ipairs(from_cases) do
    local b = buffer.fromstring(c[3], 2, 2, c[1], c[2])
    t.same({b:get(0, 0), b:get(1, 0), b:get(0, 1), b:get(1, 1)}, c[4],
      "case " .. i)
  end
end)

case("load: the same rows into a buffer of their sizes", function()
  local b = buffer.new(2, 2, 7)
  for i, c in ipairs(from_cases) do
    t.same({b:load(c[3], c[1], c[2])}, {}, "case " .. i .. ": results")
    t.same({b:get(0, 0), b:get(1, 0), b:get(0, 1), b:get(1, 1)}, c[4],
      "case " .. i)
  end
  b:fill(7)
  refused(2, buffer.load, b, rows(4, true), "bgra", 8)
  refused(2, buffer.load, b, rows(0):sub(2), "bgra")
  refused(3, buffer.load, b, rows(0), "argb")
  refused(1, buffer.load, {}, rows(0))
  t.eq(b:tostring(), le(7):rep(4), "nothing written by refused loads")
end)

case("RGBA bytes both ways, straight alpha", function()
  local rgba = "\17\34\51\128\255\0\0\0" -- red 255, alpha 0
  local b = buffer.fromstring(rgba, 2, 1, "rgba")
  t.same({b:get(0, 0), b:get(1, 0)}, {0x80112233, 0x00FF0000})
  t.eq(b:tostring("rgba"), rgba, "back to RGBA")
  t.eq(buffer.tostring(b), le(0x80112233) .. le(0x00FF0000), "own order")
  t.eq(buffer.tostring(b, "bgra"), buffer.tostring(b), "bgra is its own")
  t.eq(buffer.new(0, 3):tostring("rgba"), "")
end)

-- Every length around the vector steps, against bytes moved in Lua.
case("conversions over every row length up to 40 pixels", function()
  for w = 1, 40 do
    local bytes = {}
    for i = 1, 4 * w do
      bytes[i] = string.char((i * 37 + w) % 256)
    end
    local s = table.concat(bytes)
    local b = buffer.fromstring(s, w, 1, "rgb0")
    for x = 0, w - 1 do
      local r, g, bl = s:byte(4 * x + 1, 4 * x + 3)
      t.eq(b:get(x, 0), 0xFF000000 + r * 0x10000 + g * 0x100 + bl,
        w .. " wide, pixel " .. x)
    end
    t.eq(buffer.fromstring(s, w, 1, "rgba"):tostring("rgba"), s,
      w .. " wide, RGBA round trip")
  end
end)

case("fromstring refuses strides, orders and lengths that do not fit",
  function()
    local s = rows(4, true)
    refused(5, buffer.fromstring, s, 2, 2, "bgra", 7)
    refused(5, buffer.fromstring, s, 2, 2, "bgra", 12.5)
    refused(5, buffer.fromstring, s, 2, 2, "bgra", -12)
    refused(5, buffer.fromstring, s, 2, 2, "bgra", "wide")
    refused(4, buffer.fromstring, s, 2, 2, "argb", 12)
    refused(4, buffer.fromstring, s, 2, 2, 12)
    refused(1, buffer.fromstring, s .. "z", 2, 2, "bgra", 12)
    refused(1, buffer.fromstring, s:sub(1, -6), 2, 2, "bgra", 12)
    refused(1, buffer.fromstring, s, 2, 2, "bgra", 20)
    refused(2, buffer.tostring, buffer.new(1, 1), "bgr0")
    t.eq(buffer.tostring(buffer.fromstring("", 0, 3, "rgba", 0)), "")
    t.eq(#buffer.fromstring("", 5, 0, "bgr0", 64), 0)
  end)

case("methods on buffers, #buf and tostring(buf)", function()
  local b = buffer.new(3, 2, 7)
  b:set(2, 1, 0x80112233)
  t.eq(b:get(2, 1), 0x80112233)
  t.same({b:size()}, {3, 2})
  t.eq(#b, 6, "#buf")
  t.eq(tostring(b), "vostel.buffer 3x2")
  b:fill(0xFFFFFFFF)
  t.eq(b:tostring(), le(0xFFFFFFFF):rep(6))
  refused(1, b.get, {}, 0, 0)
  t.eq(b.get, buffer.get, "the module's own functions")
end)

case("_VERSION is the project's", function()
  local version = t.slurp(t.root .. "/CMakeLists.txt"):match(
    "project%(vostel VERSION ([%d.]+)")
  t.eq(buffer._VERSION, "vostel.buffer " .. version)
end)

-- Sizes that are no whole number from 0 to 2^31 - 1.
local bad_sizes = {-1, 2.5, 2 ^ 31, -2 ^ 31, 0 / 0, 1 / 0, "wide", true, nil}
case("sizes that are no count of pixels are refused", function()
  for i = 1, #bad_sizes + 1 do
    local v = bad_sizes[i]
    refused(1, buffer.new, v, 1)
    refused(2, buffer.new, 1, v)
    refused(2, buffer.fromstring, "", v, 0)
    refused(3, buffer.fromstring, "", 0, v)
  end
  t.same({buffer.size(buffer.new("3", "2"))}, {3, 2})
  t.same({buffer.size(buffer.new(0, 0))}, {0, 0})
end)

case("a buffer too large to make is an error, not a short block", function()
  -- 2^64 - 2^34 + 4 bytes: more than any object can hold, refused before
  -- any allocation is tried.
  local ok, err = pcall(buffer.new, 2 ^ 31 - 1, 2 ^ 31 - 1)
  t.eq(ok, false, tostring(err))
end)

case("get and set take whole pixel positions inside the buffer", function()
  local b = buffer.new(3, 2, 7)
  for _, p in ipairs({{3, 0, 2}, {0, 2, 3}, {-1, 0, 2}, {0, -1, 3},
    {0.5, 0, 2}, {0, 1 / 0, 3}, {"x", 0, 2}, {nil, 0, 2}}) do
    refused(p[3], buffer.get, b, p[1], p[2])
    refused(p[3], buffer.set, b, p[1], p[2], 1)
  end
  t.eq(buffer.tostring(b), le(7):rep(6), "nothing written")
  refused(2, buffer.get, buffer.new(0, 4), 0, 0)
end)

case("only vostel.buffer's own userdata is a buffer", function()
  local others = {{}, "abc", 1, io.stdout, vhost.light(buffer.new(1, 1))}
  if newproxy then
    others[#others + 1] = newproxy()
  end
  for _, v in ipairs(others) do
    for _, f in ipairs({"tostring", "size"}) do
      refused(1, buffer[f], v)
    end
    refused(1, buffer.get, v, 0, 0)
    refused(1, buffer.set, v, 0, 0, 0)
    refused(1, buffer.fill, v, 0)
  end
  refused(1, buffer.size)
end)

-- Where a buffer keeps its sizes: its environment on Lua 5.1, its user
-- value later (any value from 5.3 on).
local set_sizes = debug.setuservalue or debug.setfenv
case("sizes changed behind its back stop a buffer being used", function()
  local b = buffer.new(2, 2, 5)
  set_sizes(b, {64, 64})
  refused(1, buffer.get, b, 40, 40)
  refused(1, buffer.fill, b, 0)
  refused(1, buffer.tostring, b)
  set_sizes(b, {})
  refused(1, buffer.size, b)
  if _VERSION >= "Lua 5.3" then
    set_sizes(b, 4)
    refused(1, buffer.size, b)
  end
  set_sizes(b, {4, 1})
  t.eq(buffer.get(b, 3, 0), 5, "sizes that fit the block")
end)

if rawget(_G, "jit") then
  case("LuaJIT's FFI sees the same words", function()
    local ffi = require "ffi"
    local b = buffer.new(4, 2)
    local px = ffi.cast("uint32_t *", b)
    px[5] = 0x80112233
    t.eq(buffer.get(b, 1, 1), 0x80112233)
    buffer.set(b, 3, 1, 0x7FABCDEF)
    t.eq(tonumber(px[7]), 0x7FABCDEF)
  end)
end

return cases
