// Listed beside a folder's globbed sources, so that its library still has a
// source on a target where the glob finds none. Defines nothing.
