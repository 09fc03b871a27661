-- makepng end to end: files decoded by an independent decoder (libpng, in
-- pngprobe), the trace line read back from standard error, and what is left
-- on disk after every kind of failure.
local t = require "helpers"
local vostel = require "vostel"
local buffer = require "vostel.buffer"
local vhost = require "vhost"
local probe = require "pngprobe"

-- Under Windows the encoder is GDI+'s and the file system Windows': where
-- they differ from the POSIX one, the cases below say so.
local windows = package.config:sub(1, 1) == "\\"

local root = assert(probe.tempdir())
-- On Linux the trace line goes to standard error only when asked for.
if not windows then
  assert(probe.setenv("VOSTEL_TRACE", "on"))
end
local serial = 0

-- A new empty folder for one case.
local function folder()
  serial = serial + 1
  local path = root .. "/" .. serial
  assert(probe.mkdir(path))
  return path
end

local function listing(path)
  return assert(probe.listdir(path))
end

-- makepng with standard error captured: the text, then the results.
local function save(...)
  local r = t.pack(probe.capture(vostel.makepng, ...))
  local text = r[1]
  table.remove(r, 1)
  r.n = r.n - 1
  return text, r
end

-- The address as the trace line shows it: lower-case hex, at least 8 digits.
local function trace_address(buf)
  local hex = vhost.address(buf):gsub("^0+", "")
  return string.rep("0", 8 - #hex) .. hex
end

local buffer_of = t.buffer_of

-- Saves, decodes with libpng and compares every word.
local function round_trip(buf, w, h, want_type)
  local name = folder() .. "/frame.png"
  local _, r = save(buf, w, h, name)
  t.same(r, {true})
  local copy = buffer.new(w, h)
  local img = assert(probe.read(name, copy, w * h))
  t.eq(img.w, w, "width")
  t.eq(img.h, h, "height")
  t.eq(img.interlace, 0, "interlace")
  -- GDI+ picks the colour type itself (RGBA even for opaque frames).
  if want_type and not windows then
    t.eq(img.color_type, want_type, "colour type")
  end
  if not vhost.equal(copy, buf, w * h) then
    for i = 0, w * h - 1 do
      t.eq(vhost.get(copy, i), vhost.get(buf, i), "word " .. i)
    end
  end
end

local RGB, RGBA = 2, 6
local cases = {}
local function case(name, fn)
  cases[#cases + 1] = {name, check = fn}
end

-- Worked values: each decodes to exactly its words.
local worked = {
  {"1x1 0x80112233, alpha straight", 1, 1, {0x80112233}, RGBA},
  {"3x2 keeps its rows top first", 3, 2,
    {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000101, 0xFF000102, 0xFF000103},
    RGB},
  {"colour of transparent pixels kept", 4, 1,
    {0x00ABCDEF, 0x00000000, 0x00FFFFFF, 0x01020304}, RGBA},
  {"opaque frame is RGB", 2, 2,
    {0xFF102030, 0xFFFFFFFF, 0xFF000000, 0xFF7F8081}, RGB},
  {"one translucent pixel keeps alpha", 2, 2,
    {0xFF102030, 0xFFFFFFFF, 0xFE000000, 0xFF7F8081}, RGBA},
}
for _, w in ipairs(worked) do
  case(w[1], function()
    local img = assert(probe.read((function()
      local name = folder() .. "/w.png"
      local _, r = save(buffer_of(w[4]), w[2], w[3], name)
      t.same(r, {true})
      return name
    end)()))
    t.eq(img.w, w[2], "width")
    t.eq(img.h, w[3], "height")
    if not windows then
      t.eq(img.color_type, w[5], "colour type")
    end
    t.same(img.words, w[4], "pixels")
  end)
end

case("worked values from a light userdata inside a buffer", function()
  local buf = buffer_of({0, 0x80112233, 0x00ABCDEF, 0xFF000000, 0x12345678})
  round_trip(vhost.light(buf, 4), 2, 2)
end)

-- Random frames of many shapes: every filter and both colour types.
local shapes = {{2, 3}, {7, 5}, {64, 1}, {1, 64}, {33, 17}, {257, 31},
  {300, 200}}
for i, s in ipairs(shapes) do
  case("random " .. s[1] .. "x" .. s[2], function()
    local buf = buffer.new(s[1], s[2])
    vhost.random(buf, s[1] * s[2], i)
    round_trip(buf, s[1], s[2], RGBA)
  end)
  case("random opaque " .. s[1] .. "x" .. s[2], function()
    local buf = buffer.new(s[1], s[2])
    vhost.random(buf, s[1] * s[2], 100 + i)
    vostel.opaque(buf, s[1], s[2])
    round_trip(buf, s[1], s[2], RGB)
  end)
end

case("trace line: address, sizes and name, one line", function()
  local buf = buffer_of({1, 2, 3, 4, 5, 6, 7})
  for _, b in ipairs({buf, vhost.light(buf, 4)}) do
    local name = folder() .. "/t.png"
    local text, r = save(b, 3, 2, name)
    t.same(r, {true})
    t.eq(text, "vostel:" .. trace_address(b) .. ",3,2," .. name .. "\n")
  end
end)

-- Refused before the trace line and the writer: nothing on standard error,
-- nothing on disk.
local buf4 = buffer.new(2, 2)
local invalid = {
  {"no buffer", {nil, 2, 2, "x.png"}},
  {"a number as buffer", {12345, 2, 2, "x.png"}},
  {"width 0", {buf4, 0, 2, "x.png"}},
  {"negative height", {buf4, 2, -1, "x.png"}},
  {"width that is no number", {buf4, "wide", 2, "x.png"}},
  {"name nil", {buf4, 2, 2, nil}, 4},
  {"name a table", {buf4, 2, 2, {}}},
  {"name a boolean", {buf4, 2, 2, true}},
  {"name missing", {buf4, 2, 2}, 3},
}
for _, c in ipairs(invalid) do
  case("invalid: " .. c[1], function()
    local dir = folder()
    local here = assert(probe.getcwd())
    assert(probe.chdir(dir))
    local ok, text, r = pcall(save, t.unpack(c[2], 1, c[3] or 4))
    assert(probe.chdir(here))
    assert(ok, text)
    t.same(r, {false, "Invalid argument"})
    t.eq(text, "", "standard error")
    t.same(listing(dir), {}, "files")
  end)
end

case("missing folder: Generic error after the trace, nothing left", function()
  local dir = folder()
  local name = dir .. "/missing/x.png"
  local buf = buffer_of({0x80112233})
  local text, r = save(buf, 1, 1, name)
  t.same(r, {false, "Generic error"})
  t.eq(text, "vostel:" .. trace_address(buf) .. ",1,1," .. name .. "\n")
  t.same(listing(dir), {}, "files")
end)

case("numeric names take Lua's string form", function()
  local dir = folder()
  local here = assert(probe.getcwd())
  local buf = buffer_of({0x80112233})
  assert(probe.chdir(dir))
  local ok, err = pcall(function()
    for _, n in ipairs({123, 1.5, -7}) do
      local text, r = save(buf, 1, 1, n)
      t.same(r, {true})
      t.eq(text, "vostel:" .. trace_address(buf) .. ",1,1," .. tostring(n)
        .. "\n")
    end
  end)
  assert(probe.chdir(here))
  assert(ok, err)
  t.same(listing(dir), {"-7", "1.5", "123"}, "files")
  t.same(assert(probe.read(dir .. "/123")).words, {0x80112233})
end)

case("a name is cut at its first NUL byte", function()
  local dir = folder()
  local buf = buffer_of({0x80112233})
  local text, r = save(buf, 1, 1, dir .. "/cut.png\0.txt")
  t.same(r, {true})
  t.eq(text, "vostel:" .. trace_address(buf) .. ",1,1," .. dir
    .. "/cut.png\n")
  t.same(listing(dir), {"cut.png"}, "files")
end)

case("names are code page 932 text", function()
  local dir = folder()
  local buf = buffer_of({0x80112233})
  -- 0x89 0xE6 is U+753B, which the file system holds as UTF-8; the trace
  -- line shows the bytes as given.
  local text, r = save(buf, 1, 1, dir .. "/\137\230.png")
  t.same(r, {true})
  t.eq(text, "vostel:" .. trace_address(buf) .. ",1,1," .. dir
    .. "/\137\230.png\n")
  t.same(listing(dir), {"\231\148\187.png"}, "files")
  -- ASCII, backslash and tilde included, is unchanged. Windows takes the
  -- backslash for a folder separator, and there is no folder a.
  text, r = save(buf, 1, 1, dir .. "/a\\b~c.png")
  t.same(r, windows and {false, "Generic error"} or {true})
  t.eq(text, "vostel:" .. trace_address(buf) .. ",1,1," .. dir
    .. "/a\\b~c.png\n")
  t.same(listing(dir), windows and {"\231\148\187.png"}
    or {"a\\b~c.png", "\231\148\187.png"}, "files")
end)

case("bytes that start no character still name distinct files", function()
  local dir = folder()
  local buf = buffer_of({0x80112233})
  -- As Windows converts them: 0x80 is U+0080, 0xA0 U+F8F0, 0xFD U+F8F1, and
  -- a lead byte with no trail byte the default character U+30FB.
  for _, byte in ipairs({"\128", "\160", "\253", "\137"}) do
    local _, r = save(buf, 1, 1, dir .. "/x" .. byte)
    t.same(r, {true})
  end
  t.same(listing(dir), {"x\194\128", "x\227\131\187", "x\239\163\176",
    "x\239\163\177"}, "files")
end)

case("an existing file is replaced whole", function()
  local dir = folder()
  local name = dir .. "/x.png"
  local f = assert(io.open(name, "wb"))
  f:write("old contents")
  f:close()
  local _, r = save(buffer_of({0x80112233, 0x00FFFFFF}), 2, 1, name)
  t.same(r, {true})
  t.same(assert(probe.read(name)).words, {0x80112233, 0x00FFFFFF})
  t.same(listing(dir), {"x.png"}, "files")
end)

case("a name that cannot be replaced is left as it was", function()
  local dir = folder()
  local name = dir .. "/x.png"
  assert(probe.mkdir(name))
  local f = assert(io.open(name .. "/keep", "wb"))
  f:write("kept")
  f:close()
  local _, r = save(buffer_of({0x80112233}), 1, 1, name)
  t.same(r, {false, "Generic error"})
  t.same(listing(dir), {"x.png"}, "files")
  t.same(listing(name), {"keep"}, "folder contents")
end)

-- Windows files have no permission bits.
if not windows then
  case("the new file's mode is 0666 less the umask", function()
    local dir = folder()
    local _, r = save(buffer_of({0x80112233}), 1, 1, dir .. "/m.png")
    t.same(r, {true})
    local kind, mode = probe.stat(dir .. "/m.png")
    t.eq(kind, "file")
    local umask, want = probe.umask(), 0
    for bit = 0, 8 do
      local b = 2 ^ bit
      if math.floor(438 / b) % 2 == 1 and math.floor(umask / b) % 2 == 0 then
        want = want + b
      end
    end
    t.eq(mode, want, "mode")
  end)
end

-- The trace line is off unless VOSTEL_TRACE asks for it, looked up at
-- each call. (Windows' channel has no such switch.)
if not windows then
  case("VOSTEL_TRACE: the line only when asked, the file saved all the same",
    function()
      local buf = buffer_of({0x80112233})
      local dir = folder()
      local line = "vostel:" .. trace_address(buf) .. ",1,1," .. dir
      local settings = {
        {"on", true}, {"ON", true}, {"1", true}, {"yes", true},
        {"Yes", true}, {"stderr", true}, {"STDERR", true},
        {nil, false}, {"off", false}, {"0", false}, {"no", false},
        {"FALSE", false}, {"", false}, {"on ", false}, {"2", false},
      }
      for i, c in ipairs(settings) do
        assert(probe.setenv("VOSTEL_TRACE", c[1]))
        local name = dir .. "/" .. i .. ".png"
        local text, r = save(buf, 1, 1, name)
        t.same(r, {true}, tostring(c[1]))
        t.eq(text, c[2] and line .. "/" .. i .. ".png\n" or "",
          tostring(c[1]) .. ": standard error")
      end
      assert(probe.setenv("VOSTEL_TRACE", "on"))
      t.eq(#listing(dir), #settings, "files")
    end)

  -- Bytes below 0x20 and 0x7F cannot start a line of their own or reach
  -- the terminal as control sequences; the file keeps the name as given.
  case("control bytes in the name are escaped in the trace line", function()
    local buf = buffer_of({0x80112233})
    local dir = folder()
    local names = {
      {"a\nvostel:fake", "a\\nvostel:fake"},
      {"b\r\t", "b\\r\\t"},
      {"c\27[2J", "c\\x1b[2J"},
      {"d\127\1\31", "d\\x7f\\x01\\x1f"},
      {"e\\ \128~", "e\\ \128~"},
    }
    for _, c in ipairs(names) do
      local text, r = save(buf, 1, 1, dir .. "/" .. c[1])
      t.same(r, {true}, c[2])
      t.eq(text, "vostel:" .. trace_address(buf) .. ",1,1," .. dir .. "/" ..
        c[2] .. "\n", c[2])
    end
    t.eq(#listing(dir), #names, "files")
  end)
end

if windows then
  -- Windows paths stop far below the wide name's 4080 units, so no such
  -- name is saved there: each fails without a file, after a trace line cut
  -- to 4079 characters.
  case("long names fail and leave nothing; the trace is cut", function()
    local dir = folder()
    local buf = buffer_of({0x80112233})
    for _, n in ipairs({300, 4079, 4080, 5000}) do
      local name = dir .. "/" .. string.rep("f", n - #dir - 1)
      t.eq(#name, n)
      local text, r = save(buf, 1, 1, name)
      t.same(r, {false, "Generic error"}, n .. " bytes")
      local line = "vostel:" .. trace_address(buf) .. ",1,1," .. name
      t.eq(text, line:sub(1, 4079) .. "\n", n .. " bytes: trace")
    end
    t.same(listing(dir), {}, "files")
  end)
else
  -- A name converts to its bytes plus a terminator in UTF-16 units, and the
  -- wide name holds 4080 units: 4079 bytes fit, 4080 do not. The long name
  -- runs through folders so that the file system takes it.
  case("names up to 4079 units are saved, longer ones refused", function()
    local dir = folder()
    local here = assert(probe.getcwd())
    assert(probe.chdir(dir))
    local ok, err = pcall(function()
      local path = ""
      for i = 1, 20 do
        path = path .. string.rep(string.char(96 + i), 200) .. "/"
        assert(probe.mkdir(path))
      end
      local buf = buffer_of({0x80112233})
      local fits = path .. string.rep("f", 4079 - #path - 4) .. ".png"
      t.eq(#fits, 4079)
      local text, r = save(buf, 1, 1, fits)
      t.same(r, {true})
      -- The trace line is cut to 4079 characters.
      local line = "vostel:" .. trace_address(buf) .. ",1,1," .. fits
      t.eq(text, line:sub(1, 4079) .. "\n")
      t.eq(probe.stat(fits), "file")
      local long = path .. string.rep("g", 4080 - #path - 4) .. ".png"
      t.eq(#long, 4080)
      local _
      _, r = save(buf, 1, 1, long)
      t.same(r, {false, "Generic error"})
      t.same(listing(path), {fits:sub(#path + 1)}, "files")
    end)
    assert(probe.chdir(here))
    assert(ok, err)
  end)
end

-- By relative names, since some paths here are too long to be given whole.
local function remove_tree(name)
  if probe.stat(name) == "dir" then
    assert(probe.chdir(name))
    for _, entry in ipairs(listing(".")) do
      remove_tree(entry)
    end
    assert(probe.chdir(".."))
  end
  assert(probe.remove(name))
end

case("clean up", function()
  local here = assert(probe.getcwd())
  assert(probe.chdir(root .. "/.."))
  local ok, err = pcall(remove_tree, root:match("[^/]+$"))
  assert(probe.chdir(here))
  assert(ok, err)
end)

return cases
