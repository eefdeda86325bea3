import { useEffect } from "react";
import { useLocation, useNavigate } from "react-router";
import { DetailCard, DetailScreen, Fact, FileActions, PathFact } from "@/components/ui";
import { statusText } from "@/lib/options";
import { HISTORY_TYPES, type HistoryRow } from "./history";
import { HistoryTypeBadge } from "./HistoryPage";

// The row comes with the way here; without one, the screen goes back to the list.
export function HistoryDetailPage() {
  const location = useLocation();
  const navigate = useNavigate();
  const item = (location.state as { item?: HistoryRow } | null)?.item;

  useEffect(() => {
    if (!item) navigate("/history", { replace: true });
  }, [item, navigate]);
  if (!item) return null;

  return (
    <DetailScreen heading={`${HISTORY_TYPES[item.type].label} Detail`} onBack={() => navigate(-1)}>
      <DetailCard
        badge={<HistoryTypeBadge type={item.type} />}
        url={item.url}
        status={item.status}
        actions={<FileActions path={item.filepath} />}
      >
        <Fact label="Timestamp">{item.timestamp}</Fact>
        <Fact label="Status">{statusText(item.status)}</Fact>
        {item.filepath ? <PathFact label="File" path={item.filepath} /> : null}
      </DetailCard>
    </DetailScreen>
  );
}
