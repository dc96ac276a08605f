-- Scenes from bundles, sprites by name and a snapshot dump: the town square, an additive market
-- beside it, then the farm in place of both.
local function log(...) Debug.Log("[plaza] " .. table.concat({...}, " ")) end

local function loadedScenes()
  local names = {}
  for i = 0, SceneManager.sceneCount - 1 do names[#names + 1] = SceneManager.GetSceneAt(i).name end
  return table.concat(names, ",")
end

local function waitFor(op)
  while not op.isDone do Routine.WaitFrames(1) end
end

local function tour()
  waitFor(AssetManager.LoadSceneAsync("Scenes/Town.scene", LoadSceneMode.Single, "town"))
  log("loaded " .. loadedScenes() .. ", active " .. SceneManager.GetActiveScene().name)

  local marketOpen = false
  AssetManager.LoadSceneAsync("Scenes/Market.scene", LoadSceneMode.Additive, function(isDone)
    marketOpen = isDone
  end, nil)
  while not marketOpen do Routine.WaitFrames(1) end
  log("market added: " .. loadedScenes())

  waitFor(AssetManager.LoadSceneAsync("Scenes/Farm.scene", LoadSceneMode.Single))
  log("farm replaced them: " .. loadedScenes() .. " with " .. SceneManager.GetActiveScene().rootCount .. " roots")

  AtlasAssetHelper.InitSpriteAtlasMap()
  local coin = AtlasAssetHelper.LoadAtlasSprite("coin")
  log("sprite " .. coin.name .. " from " .. AtlasAssetHelper.GetAtlasResPath("coin"))
  AtlasAssetHelper.LoadAtlasSpriteAsync("play", function(name, sprite)
    log("sprite " .. sprite.name .. " arrived from " .. AtlasAssetHelper.GetAtlasResPath(name))
    AssetManager.Dump()
    AtlasAssetHelper.ReleaseAtlasSprite(sprite)
    AtlasAssetHelper.ReleaseAtlasSprite(coin)
    log("dumped; goodbye")
    Application.Quit()
  end)
end

function LuaGameAppStart()
  Routine.Start(tour)
end
