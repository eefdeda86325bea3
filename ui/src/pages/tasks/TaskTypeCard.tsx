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
  return <Tile info={action} name="task-type" selected={selected} onClick={onClick} />;
}
