-- The alpha transforms through the module, on buffers made as a host makes
-- them (vhost adds buffers at odd byte offsets).
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"

-- input, opaque, alphagray (expand's halves are the same two forms).
local worked = {
  {0x80112233, 0xFF112233, 0xFF808080},
  {0x00FFFFFF, 0xFFFFFFFF, 0xFF000000},
  {0xFF000000, 0xFF000000, 0xFFFFFFFF},
  {0x7FABCDEF, 0xFFABCDEF, 0xFF7F7F7F},
  {0x01020304, 0xFF020304, 0xFF010101},
  {0xFE000001, 0xFF000001, 0xFFFEFEFE},
}

local buffer_of = t.buffer_of

local function column(k)
  local out = {}
  for i, row in ipairs(worked) do
    out[i] = row[k]
  end
  return out
end

local cases = {}
local function case(c)
  cases[#cases + 1] = c
end

for _, row in ipairs(worked) do
  local input, op, gray = row[1], row[2], row[3]
  local name = string.format("0x%08X", input)
  case({"opaque " .. name, check = function()
    local b = buffer_of({input})
    t.same({vostel.opaque(b, 1, 1)}, {true})
    t.words(b, {op})
  end})
  case({"alphagray " .. name, check = function()
    local b = buffer_of({input})
    t.same({vostel.alphagray(b, 1, 1)}, {true})
    t.words(b, {gray})
  end})
  case({"expand " .. name, check = function()
    local s, d = buffer_of({input}), buffer.new(2, 1)
    t.same({vostel.expand(s, 1, 1, d)}, {true})
    t.words(d, {op, gray})
    t.words(s, {input})
  end})
end

case({"expand 3x2 example fills the whole destination", check = function()
  local src = buffer_of(column(1))
  local dst = buffer_of({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13})
  t.same({vostel.expand(src, 3, 2, dst)}, {true})
  t.words(dst, {
    0xFF112233, 0xFFFFFFFF, 0xFF000000, 0xFF808080, 0xFF000000, 0xFFFFFFFF,
    0xFFABCDEF, 0xFF020304, 0xFF000001, 0xFF7F7F7F, 0xFF010101, 0xFFFEFEFE,
    13, -- one word past the destination stays as it was
  })
  t.words(src, column(1))
end})

case({"in-place transforms over 3x2 with light userdata", check = function()
  local b = buffer_of(column(1))
  t.same({vostel.opaque(vhost.light(b), 3, 2)}, {true})
  t.words(b, column(2))
  b = buffer_of(column(1))
  t.same({vostel.alphagray(vhost.light(b), 2, 3)}, {true})
  t.words(b, column(3))
end})

case({"only width x height words are touched", check = function()
  local b = buffer_of(column(1))
  t.same({vostel.opaque(b, 2, 2)}, {true})
  local want = column(2)
  want[5], want[6] = worked[5][1], worked[6][1]
  t.words(b, want)
end})

-- Sizes that make the loops run zero times: true, nothing changes.
local empty_sizes = {
  {"width 0", 0, 2}, {"height 0", 3, 0}, {"height -1", 3, -1},
  {"width -5", -5, 2}, {"width as table", {}, 2}, {"width nil", nil, 2},
  {"height as boolean", 3, true}, {"width as non-numeric string", "abc", 2},
  {"width wrapping to negative", 2 ^ 31, 2},
}
for _, s in ipairs(empty_sizes) do
  local w, h = s[2], s[3]
  case({"empty size: " .. s[1], check = function()
    local b, d = buffer_of(column(1)), buffer_of({9, 9, 9, 9, 9, 9})
    t.same({vostel.opaque(b, w, h)}, {true}, "opaque")
    t.same({vostel.alphagray(b, w, h)}, {true}, "alphagray")
    t.same({vostel.expand(b, w, h, d)}, {true}, "expand")
    t.words(b, column(1))
    t.words(d, {9, 9, 9, 9, 9, 9})
  end})
end

case({"numeric strings are read as numbers", check = function()
  local b = buffer_of(column(1))
  t.same({vostel.opaque(b, "3", " 2 ")}, {true})
  t.words(b, column(2))
  b = buffer_of(column(1))
  t.same({vostel.alphagray(b, "0x3", "2.0")}, {true})
  t.words(b, column(3))
end})

case({"missing buffers", check = function()
  t.same({vostel.opaque(nil, 3, 2)}, {false, "Generic error"})
  t.same({vostel.alphagray(nil, 3, 2)}, {false})
  local s = buffer_of(column(1))
  t.same({vostel.expand(s, 3, 2, nil)}, {false, "Generic error"})
  t.words(s, column(1))
  t.same({vostel.expand(nil, 3, 2, s)}, {false, "Generic error"})
  t.words(s, column(1))
  t.same({vostel.opaque()}, {false, "Generic error"})
  t.same({vostel.expand()}, {false, "Generic error"})
  t.same({vostel.alphagray()}, {false})
end})

case({"a missing buffer fails even with empty sizes", check = function()
  t.same({vostel.opaque(nil, 0, 0)}, {false, "Generic error"})
  t.same({vostel.alphagray(nil, -1, 0)}, {false})
end})

case({"opaque twice equals once; alphagray twice is all white",
  check = function()
    local b = buffer_of(column(1))
    vostel.opaque(b, 6, 1)
    vostel.opaque(b, 6, 1)
    t.words(b, column(2))
    b = buffer_of(column(1))
    vostel.alphagray(b, 3, 2)
    vostel.alphagray(b, 3, 2)
    t.words(b, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF,
      0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF})
  end})

-- Frames of odd shapes at odd offsets against a reference in plain Lua:
-- whatever loop the module picks, every word must match.
local shapes = {{1, 1}, {1, 37}, {7, 3}, {33, 5}, {64, 2}, {129, 3}}
for _, shape in ipairs(shapes) do
  local w, h = shape[1], shape[2]
  for _, offset in ipairs({0, 4, 12}) do
    case({string.format("random %dx%d at +%d", w, h, offset), check = function()
      local n = w * h
      local pad = 16
      local orig = buffer.new(n + pad, 1)
      vhost.random(orig, n + pad, w * 131 + h + offset)
      local skip = offset / 4
      local function fresh()
        return buffer.fromstring(buffer.tostring(orig), n + pad, 1)
      end
      local function check_all(b, form)
        local got = t.read(b, n + pad)
        for i = 1, n + pad do
          local src = t.word(orig, i - 1)
          local inside = i > skip and i <= skip + n
          t.eq(got[i], inside and form(src) or src, "word " .. (i - 1))
        end
      end
      local b = fresh()
      t.same({vostel.opaque(vhost.light(b, offset), w, h)}, {true})
      check_all(b, t.opaque_of)
      b = fresh()
      t.same({vostel.alphagray(vhost.light(b, offset), w, h)}, {true})
      check_all(b, t.gray_of)
      local d = buffer.new(2 * n + pad, 1)
      t.same({vostel.expand(vhost.light(orig, offset), w, h,
        vhost.light(d, offset))}, {true})
      for r = 0, h - 1 do
        for c = 0, w - 1 do
          local v = t.word(orig, skip + r * w + c)
          t.eq(t.word(d, skip + r * 2 * w + c), t.opaque_of(v), "left")
          t.eq(t.word(d, skip + r * 2 * w + w + c), t.gray_of(v), "right")
        end
      end
      t.eq(t.word(d, skip + 2 * n), 0, "past the destination")
      t.eq(t.word(d, skip - 1 >= 0 and skip - 1 or 2 * n + skip + 1), 0,
        "before the destination")
    end})
  end
end

return cases
