-- Buffers and sizes a caller can get wrong: a full userdata smaller than
-- the sizes say is no buffer (nothing read or written, no trace line), and
-- a size outside the signed 32-bit range counts as 0 instead of wrapping.
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"
local have_probe, probe = pcall(require, "pngprobe")
local scratch = have_probe and assert(probe.tempdir())
-- On Linux the trace line goes to standard error only when asked for.
if have_probe and package.config:sub(1, 1) ~= "\\" then
  assert(probe.setenv("VOSTEL_TRACE", "on"))
end

local cases = {}
local function case(name, check)
  cases[#cases + 1] = {name, check = check}
end

-- A full userdata of n words holding 0x80112233 (a guard word after the
-- frame shows anything written past it).
local function frame(n)
  return buffer.new(n, 1, 0x80112233)
end

local function unchanged(buf, n)
  for i = 0, n - 1 do
    t.eq(t.word(buf, i), 0x80112233, "word " .. i)
  end
end

-- makepng inside a scratch folder, standard error captured: the text, the
-- results and the files made.
local function makepng(buf, w, h)
  local here = assert(probe.getcwd())
  assert(probe.chdir(scratch))
  local r = t.pack(pcall(probe.capture, vostel.makepng, buf, w, h, "b.png"))
  assert(probe.chdir(here))
  assert(r[1], r[2])
  local files = assert(probe.listdir(scratch))
  for _, f in ipairs(files) do
    assert(probe.remove(scratch .. "/" .. f))
  end
  return r[2], {t.unpack(r, 3, r.n)}, files
end

-- Each function on a 3x2 frame: the no-buffer result, and whether it
-- changes the source.
local transforms = {
  {"opaque", function(src, w, h) return vostel.opaque(src, w, h) end,
    {false, "Generic error"}},
  {"alphagray", function(src, w, h) return vostel.alphagray(src, w, h) end,
    {false}},
  {"expand", function(src, w, h, dst)
    return vostel.expand(src, w, h, dst or buffer.new(12, 1))
  end, {false, "Generic error"}},
}

for _, f in ipairs(transforms) do
  local name, call, refused = f[1], f[2], f[3]
  case(name .. ": a block exactly the frame's size works", function()
    local buf = frame(6)
    t.same({call(buf, 3, 2)}, {true})
    if name ~= "expand" then
      t.eq(t.word(buf, 5) ~= 0x80112233, true, "last word changed")
    end
  end)
  case(name .. ": a block one word short is no buffer", function()
    local buf = frame(5)
    t.same({call(buf, 3, 2)}, refused)
    unchanged(buf, 5)
  end)
  case(name .. ": a userdata that is no pixel buffer at all", function()
    -- A file handle's block is a pointer; a proxy's is empty.
    t.same({call(io.stdout, 1000, 1000)}, refused)
    if newproxy then
      t.same({call(newproxy(), 4096, 4096)}, refused)
    end
  end)
  case(name .. ": sizes of 0 or less need no block", function()
    t.same({call(newproxy and newproxy() or io.stdout, 0, 5)}, {true})
    t.same({call(io.stdout, 5, -1)}, {true})
  end)
end

case("expand: a destination one word short of twice the frame", function()
  local src, dst = frame(6), frame(11)
  t.same({vostel.expand(src, 3, 2, dst)}, {false, "Generic error"})
  unchanged(dst, 11)
  unchanged(src, 6)
  t.same({vostel.expand(src, 3, 2, frame(12))}, {true})
end)

-- Byte counts past 32 bits: 4 x (2^30 + 1) is 4 in 32 bits, and the
-- destination's 8 x (2^29 + 1) is 8, each just what the small buffer
-- holds. Worked out in 64 bits, neither fits.
case("byte counts past 32 bits do not fit a small buffer", function()
  local one = frame(1)
  t.same({vostel.opaque(one, 2 ^ 30 + 1, 1)}, {false, "Generic error"})
  t.same({vostel.opaque(one, 1, 2 ^ 30 + 1)}, {false, "Generic error"})
  t.same({vostel.alphagray(one, 2 ^ 30 + 1, 1)}, {false})
  unchanged(one, 1)
  -- The source trusted (light), the destination two words.
  local src, two = frame(4), frame(2)
  t.same({vostel.expand(vhost.light(src, 0), 2 ^ 29 + 1, 1, two)},
    {false, "Generic error"})
  t.same({vostel.expand(vhost.light(src, 0), 1, 2 ^ 29 + 1, two)},
    {false, "Generic error"})
  unchanged(two, 2)
end)

-- Sizes whose number lies outside [-2^31, 2^31 - 1] (they used to wrap:
-- -2^31 - 1 to 2147483647, -2^32 + 100 to 100, 1e10 to 1410065408), and
-- values that are no number at all.
local outside = {
  {"-2^31 - 1", -2 ^ 31 - 1},
  {"-2^32 + 100", -2 ^ 32 + 100},
  {"2^32 + 1", 2 ^ 32 + 1},
  {"1e10", 1e10},
  {"2^31", 2 ^ 31},
  {"-2^63", -2 ^ 63},
  {"2^53 + 7 as a string", "9007199254740999"},
  {"4294967396 as a string", "4294967396"},
  {"infinity", 1 / 0},
  {"minus infinity", -1 / 0},
  {"not a number", 0 / 0},
}
for _, v in ipairs(outside) do
  case("a size of " .. v[1] .. " counts as 0", function()
    -- A light userdata is trusted: only the size stops a write here.
    local buf = frame(64)
    local light = buffer.light(buf)
    t.same({vostel.opaque(light, v[2], 1)}, {true})
    t.same({vostel.opaque(light, 1, v[2])}, {true})
    t.same({vostel.alphagray(light, v[2], 1)}, {true})
    t.same({vostel.expand(light, 1, v[2], vhost.light(buf, 128))}, {true})
    unchanged(buf, 64)
    if have_probe then
      local text, r, files = makepng(light, v[2], 1)
      t.same(r, {false, "Invalid argument"})
      t.eq(text, "", "trace")
      t.same(files, {}, "files")
    end
  end)
end

case("sizes at the ends of the range keep their value", function()
  local buf = frame(64)
  -- -2^31 is negative: nothing to do. 2^31 - 1 wide and 0 high likewise.
  t.same({vostel.opaque(buf, -2 ^ 31, 1)}, {true})
  t.same({vostel.opaque(buf, 2 ^ 31 - 1, 0)}, {true})
  unchanged(buf, 64)
  -- In range, the runtime's own conversion: 2.25 and "2" are 2.
  t.same({vostel.opaque(buf, 2.25, "2")}, {true})
  t.eq(t.word(buf, 3), 0xFF112233, "word 3")
  t.eq(t.word(buf, 4), 0x80112233, "word 4")
end)

if have_probe then
  case("makepng: a block too small is an invalid argument", function()
    local text, r, files = makepng(io.stdout, 4000, 4000)
    t.same(r, {false, "Invalid argument"})
    t.eq(text, "", "trace")
    t.same(files, {}, "files")
    text, r, files = makepng(frame(5), 3, 2)
    t.same(r, {false, "Invalid argument"})
    t.eq(text, "", "trace")
    t.same(files, {}, "files")
    text, r, files = makepng(frame(6), 3, 2)
    t.eq(text:sub(1, 7), "vostel:", "trace")
    t.same(r, {true})
    t.same(files, {"b.png"}, "files")
  end)
  case("makepng's folder is removed", function()
    assert(probe.remove(scratch))
  end)
end

return cases
