-- What the build bar offers, in its order; the kinds' numbers come from Data/Buildings.
return {
  version = "1.0",
  offers = { "House", "Farm", "Market", "Harbour" },
  -- The founding buildings of a new town, on plots of the map.
  founding = { { kind = "House", plot = "B2" }, { kind = "Farm", plot = "E1" }, { kind = "Market", plot = "C3" } },
}
