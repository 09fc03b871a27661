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
    t.same({call(buffer.new(0, 0), 0, 5)}, {true})
    t.same({call(buffer.new(0, 0), 5, -1)}, {true})
  end)
end

-- Their block holds the io library's own FILE pointer, 8 bytes or more:
-- large enough for the sizes, and still no buffer.
case("the io library's file handles are no buffer", function()
  local scratch_file = io.tmpfile()
  local handles = {io.stdout, io.stderr, io.stdin, scratch_file}
  for i, f in ipairs(handles) do
    local what = "handle " .. i
    t.same({vostel.opaque(f, 1, 1)}, {false, "Generic error"}, what)
    t.same({vostel.alphagray(f, 2, 1)}, {false}, what)
    t.same({vostel.expand(frame(1), 1, 1, f)}, {false, "Generic error"}, what)
    t.same({vostel.expand(f, 1, 1, frame(2))}, {false, "Generic error"}, what)
    if have_probe then
      local text, r, files = makepng(f, 1, 1)
      t.same(r, {false, "Invalid argument"}, what)
      t.eq(text, "", "trace")
      t.same(files, {}, "files")
    end
  end
  -- Still a working file.
  assert(scratch_file:write("kept"))
  assert(scratch_file:seek("set", 0))
  t.eq(scratch_file:read("*a"), "kept", "file contents")
  scratch_file:close()
  t.same({vostel.opaque(scratch_file, 1, 1)}, {false, "Generic error"},
    "closed handle")
end)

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
    local light = vhost.light(buf)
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

-- The same sizes on every Lua version, as Lua 5.1 reads them: a fraction
-- is cut toward zero (the runtime's own conversion on 32-bit Windows,
-- where Lua 5.1 rounds), strings are converted as Lua converts them.
local windows = package.config:sub(1, 1) == "\\"
local function cut(v)
  return windows and #string.rep("x", v) or v - v % 1
end
local too_big = {false, "Generic error"}
local sizes = {
  {"2.7", 2.7, cut(2.7)},
  {"2.5", 2.5, cut(2.5)},
  {"-0.5", -0.5, 0},
  {"2^31 - 1", 2 ^ 31 - 1, too_big},
  {"2^31", 2 ^ 31, 0},
  {"the string 8", "8", 8},
  {"nil", nil, 0},
}
case("sizes read alike on every Lua version", function()
  for _, s in ipairs(sizes) do
    -- Across and down: the pixels made opaque, or none for too many.
    for _, across in ipairs({true, false}) do
      local buf = frame(8)
      local w, h = s[2], 1
      if not across then
        w, h = 1, s[2]
      end
      local r = {vostel.opaque(buf, w, h)}
      local changed = 0
      for i = 0, 7 do
        if t.word(buf, i) ~= 0x80112233 then
          changed = changed + 1
        end
      end
      if type(s[3]) == "table" then
        t.same(r, s[3], s[1])
        t.eq(changed, 0, s[1] .. ": words written")
      else
        t.same(r, {true}, s[1])
        t.eq(changed, s[3], s[1] .. ": words made opaque")
      end
    end
  end
end)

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
