-- Small assertions shared by the Lua test files.
local M = {}

M.unpack = unpack or table.unpack

function M.pack(...)
  return {n = select("#", ...), ...}
end

-- The source tree's root, from this file's place in it.
M.root = (debug.getinfo(1, "S").source:match("^@(.*)[/\\]") or ".")
  .. "/../.."

-- A file's whole contents; the test fails when it cannot be read.
function M.slurp(path)
  local f = assert(io.open(path, "rb"))
  local s = f:read("*a")
  f:close()
  return s
end

-- A file's whole contents, or nil when it cannot be opened.
function M.read_file(path)
  local f = io.open(path, "rb")
  if not f then
    return nil
  end
  local s = f:read("*a")
  f:close()
  return s
end

-- Writes s as the file's whole contents; the test fails when it cannot.
function M.write_file(path, s)
  local f = assert(io.open(path, "wb"))
  assert(f:write(s))
  assert(f:close())
end

-- s as one word for sh, whatever it holds.
function M.quote(s)
  return "'" .. s:gsub("'", "'\\''") .. "'"
end

local function show(v)
  if type(v) == "number" and v == math.floor(v) and v >= 0 and v < 2 ^ 32 then
    return string.format("0x%08X", v)
  end
  return tostring(v)
end
M.show = show

local function show_list(t)
  local parts = {}
  for i = 1, t.n or #t do
    parts[#parts + 1] = show(t[i])
  end
  return "(" .. table.concat(parts, ", ") .. ")"
end

-- Same count and the same values in order.
function M.same(got, want, what)
  local n, m = got.n or #got, want.n or #want
  local equal = n == m
  for i = 1, math.max(n, m) do
    if got[i] ~= want[i] then
      equal = false
    end
  end
  if not equal then
    error((what or "results") .. ": got " .. show_list(got) .. ", want "
      .. show_list(want), 2)
  end
end

function M.eq(got, want, what)
  if got ~= want then
    error((what or "value") .. ": got " .. show(got) .. ", want "
      .. show(want), 2)
  end
end

-- Buffers come from vostel.buffer; words are indexed from 0, row after row.
local buffer = require "vostel.buffer"

function M.word(buf, i)
  local w = buffer.size(buf)
  return buffer.get(buf, i % w, math.floor(i / w))
end

function M.set_word(buf, i, v)
  local w = buffer.size(buf)
  buffer.set(buf, i % w, math.floor(i / w), v)
end

-- A w x h buffer (default #words x 1) whose first words are the list's.
function M.buffer_of(words, w, h)
  local b = buffer.new(w or #words, h or 1)
  for i = 1, #words do
    M.set_word(b, i - 1, words[i])
  end
  return b
end

-- n words of a buffer from index first (default 0), as a list.
function M.read(buf, n, first)
  local got = {}
  for i = 1, n do
    got[i] = M.word(buf, (first or 0) + i - 1)
  end
  return got
end

-- The words of a buffer from index first (default 0) against a list.
function M.words(buf, want, first)
  M.same(M.read(buf, #want, first), want, "words")
end

-- Reference forms of a pixel word, in plain arithmetic.
function M.opaque_of(w)
  return w % 0x1000000 + 0xFF000000
end

function M.gray_of(w)
  local a = math.floor(w / 0x1000000)
  return 0xFF000000 + a * 0x010101
end

return M
