import { Tile, type TileInfo } from "@/components/ui";

export function TaskTypeCard({
  action,
  selected,
  onClick,
}: {
  action: TileInfo;
  selected: boolean;
  onClick: () => void;
}) {
  return <Tile info={action} selected={selected} onClick={onClick} />;
}
