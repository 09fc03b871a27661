-- Small assertions shared by the Lua test files.
local M = {}

M.unpack = unpack or table.unpack

function M.pack(...)
  return {n = select("#", ...), ...}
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

-- The words of a buffer from index first (default 0) against a list.
function M.words(vhost, buf, want, first)
  local got = vhost.read(buf, #want, first or 0)
  M.same(got, want, "words")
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
